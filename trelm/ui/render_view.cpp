// Drawing the interactive render.
#include <trelm/ui/render_controller.h>
#include <trelm/ui/render_view.h>

#include <QtGui/QPainter>

namespace TrelmSDK::UI {

RenderView::RenderView(RenderController* render, QWidget* parent)
    : QWidget(parent), render_(render) {
    setObjectName("renderView");
    setMinimumSize(160, 100);
    connect(render_, &RenderController::imageUpdated, this, [this] {
        // updates_ counts how many image updates the view has received.
        ++updates_;
        update();
    });
}

QSize RenderView::sizeHint() const {
    const QSize s = render_->FinalSize();
    // Without a scene, FinalSize is empty and the view asks for 640×400.
    return s.isValid() ? s : QSize(640, 400);
}

void RenderView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(32, 32, 36));
    const QImage& image = render_->Image();
    if (image.isNull()) return;
    // Coarse passes are drawn enlarged to the final size without smoothing, as blocks.
    QSize target = render_->FinalSize().scaled(size(), Qt::KeepAspectRatio);
    // With no final size, for example after the scene is cleared, the image's own size sets the
    // aspect ratio.
    if (target.isEmpty()) target = image.size().scaled(size(), Qt::KeepAspectRatio);
    // The target rectangle is centred in the widget, leaving letterbox bars in the background
    // colour.
    const QRect r(QPoint((width() - target.width()) / 2, (height() - target.height()) / 2), target);
    p.setRenderHint(QPainter::SmoothPixmapTransform, image.size() == render_->FinalSize());
    p.drawImage(r, image);
}

} // namespace TrelmSDK::UI
