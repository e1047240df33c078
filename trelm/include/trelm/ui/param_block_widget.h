// QTrelmParamBlockWidget: the base of a class's own Qt panel for one parameter block of an object.
// It follows the object's change messages and asks the panel to show them again.
#pragma once

// moc need not read the SDK (nor the standard headers below it).
#ifndef Q_MOC_RUN
#include <trelm/core/weak_reference.h>
#include <trelm/params/iparam_block2.h>
#endif

#include <QtWidgets/QWidget>

#include <memory>

namespace TrelmSDK {

class QTrelmParamBlockWidget : public QWidget {
    Q_OBJECT
public:
    // owner holds block; neither is owned. The panel notices when either is deleted.
    QTrelmParamBlockWidget(ReferenceMaker& owner, IParamBlock2& block, QWidget* parent = nullptr);
    ~QTrelmParamBlockWidget() override;

    // The owner as a reference target, and the block (none once deleted or replaced).
    ReferenceTarget* Owner() const;
    IParamBlock2* ParamBlock() const;

    // Shows the block as it is now. Called once the events that changed the owner or its block
    // have been handled (changes in a row are shown once).
    virtual void UpdateUI() {}

private:
    class Watcher;
    void scheduleUpdate();

    std::unique_ptr<Watcher> owner_, block_;
    bool updatePending_ = false;
};

} // namespace TrelmSDK
