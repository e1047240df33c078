// The map editor's panel for an object: per parameter block, the panel its class descriptor makes
// for it, or else the host's own editors, one per parameter, each named by the parameter's
// internal name. Every change made through the host's editors is one undo step.
#pragma once

// moc need not read the SDK (nor the standard headers below it).
#ifndef Q_MOC_RUN
#include <trelm/core/animatable.h>
#endif

#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

class QVBoxLayout;

namespace TrelmSDK::UI {

class ParamBlockPanel : public QWidget {
    Q_OBJECT
public:
    explicit ParamBlockPanel(QWidget* parent = nullptr);

    // Shows the blocks of object (none: an empty panel). The panel does not own it.
    void SetObject(Animatable* object, const QString& title = QString());
    Animatable* Object() const { return object_; }
    // Rebuilds the editors from the blocks as they are now (after undo, or a new shader block).
    void Rebuild();
    // Rebuilds when the object holds other blocks than those shown (a change made elsewhere,
    // such as a new shader from a module's own window, replaced one).
    void RebuildIfBlocksChanged();

    // Called before a change is made (the host stops what reads the object) and after it.
    std::function<void()> beforeEdit;
    std::function<void()> afterEdit;

private:
    void build();
    // Runs change as one undo step called name.
    void edit(const QString& name, const std::function<void()>& change);

    std::vector<IParamBlock2*> blocksOf(Animatable* object) const;

    Animatable* object_ = nullptr;
    std::vector<IParamBlock2*> shownBlocks_;
    QString title_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
};

} // namespace TrelmSDK::UI
