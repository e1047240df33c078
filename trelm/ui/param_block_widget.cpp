// The base of classes' own parameter-block panels: change messages become one later UpdateUI.
#include <trelm/ui/param_block_widget.h>

#include <trelm/core/ref_messages.h>

#include <QtCore/QTimer>

namespace TrelmSDK {

// A weak reference that tells the panel about its target's changes.
class QTrelmParamBlockWidget::Watcher : public SingleWeakRefMaker {
public:
    // The target is handed to SetRef as soon as the watcher exists, and panel_ is kept as a plain
    // pointer back to the panel that is to be told.
    Watcher(RefTargetHandle target, QTrelmParamBlockWidget* panel) : panel_(panel) {
        SetRef(target);
    }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message,
                               bool) override {
        // Other messages are ignored. Several changes within one event-loop turn still produce
        // only one UpdateUI, because scheduleUpdate returns early while an update is already
        // pending.
        if (message == REFMSG_CHANGE || message == REFMSG_TARGET_DELETED) panel_->scheduleUpdate();
        return REF_SUCCEED;
    }

private:
    QTrelmParamBlockWidget* panel_;
};

QTrelmParamBlockWidget::QTrelmParamBlockWidget(QWidget* parent) : QWidget(parent) {}

QTrelmParamBlockWidget::QTrelmParamBlockWidget(ReferenceMaker& owner, IParamBlock2& block,
                                               QWidget* parent)
    : QWidget(parent) {
    // The qualified call runs this class's SetParamBlock. An override in a derived class would not
    // be reached from a constructor anyway.
    QTrelmParamBlockWidget::SetParamBlock(&owner, &block);
}

void QTrelmParamBlockWidget::SetParamBlock(ReferenceMaker* owner, IParamBlock2* block) {
    // Each call replaces both watchers, so the previous ones and their references are dropped. An
    // owner that is not a ReferenceTarget gives a null target through dynamic_cast.
    owner_ = std::make_unique<Watcher>(dynamic_cast<ReferenceTarget*>(owner), this);
    block_ = std::make_unique<Watcher>(block, this);
}

QTrelmParamBlockWidget::~QTrelmParamBlockWidget() = default;

ReferenceTarget* QTrelmParamBlockWidget::Owner() const {
    // Before SetParamBlock has run, both accessors return null.
    return owner_ ? owner_->GetRef() : nullptr;
}

IParamBlock2* QTrelmParamBlockWidget::ParamBlock() const {
    return block_ ? dynamic_cast<IParamBlock2*>(block_->GetRef()) : nullptr;
}

void QTrelmParamBlockWidget::scheduleUpdate() {
    if (updatePending_) return;
    updatePending_ = true;
    // The zero-delay single shot runs on a later event-loop pass. Because the panel is the timer's
    // context, the call is dropped if the panel is destroyed first.
    QTimer::singleShot(0, this, [this] {
        updatePending_ = false;
        UpdateUI(0);
    });
}

} // namespace TrelmSDK
