// QTrelmParamBlockWidget: the base of a class's own Qt panel for one parameter block of an object.
// A panel made for an owner and block follows their change messages and is asked once to show
// them again; a panel made empty is given its block (again) through SetParamBlock.
#pragma once

// moc need not read the SDK (nor the standard headers below it).
#ifndef Q_MOC_RUN
#include <trelm/core/time.h>
#include <trelm/core/weak_reference.h>
#include <trelm/params/iparam_block2.h>
#endif

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

namespace TrelmSDK {

class QTrelmParamBlockWidget : public QWidget {
    Q_OBJECT
public:
    explicit QTrelmParamBlockWidget(QWidget* parent = nullptr);
    // owner holds block; neither is owned. The panel notices when either changes or is deleted.
    QTrelmParamBlockWidget(ReferenceMaker& owner, IParamBlock2& block, QWidget* parent = nullptr);
    ~QTrelmParamBlockWidget() override;

    // The owner as a reference target, and the block (none once deleted or replaced, or for a
    // panel that keeps its own references).
    ReferenceTarget* Owner() const;
    IParamBlock2* ParamBlock() const;

    // Gives the panel a (new) block of the owner; the default only follows them.
    virtual void SetParamBlock(ReferenceMaker* owner, IParamBlock2* block);
    // Shows the block as it is now. Called once the events that changed the owner or its block
    // have been handled (changes in a row are shown once).
    virtual void UpdateUI(TimeValue t) { (void)t; }
    virtual void UpdateParameterUI(TimeValue t, ParamID id, int tabIndex) {
        (void)id, (void)tabIndex;
        UpdateUI(t);
    }

    // Set by the host that docks the panel: called around every change the panel makes, so
    // that the host can stop what reads the object (a render in flight) first.
    std::function<void()> beforeEdit;
    std::function<void()> afterEdit;

private:
    class Watcher;
    void scheduleUpdate();

    std::unique_ptr<Watcher> owner_, block_;
    bool updatePending_ = false;
};

} // namespace TrelmSDK
