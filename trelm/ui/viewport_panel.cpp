// The viewport panel: the scene viewport renderer's image, converted for display like the render
// view's, with the reasons for anything it could not draw in a band along its bottom.
#include <trelm/ui/viewport_panel.h>

#include <trelm/render/render_image.h>
#include <trelm/scene/scene.h>
#include <trelm/ui/render_controller.h>
#include <trelm/viewport/viewport_scene.h>

#include <QtCore/QTimer>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>

#include <algorithm>

namespace TrelmSDK::UI {

namespace {
// The drawn image's longer side at most: a CPU device draws every pixel on the host.
constexpr int kLargestSide = 1024;
} // namespace

// paintEvent fills the whole rectangle every time, which is what lets the widget declare itself
// opaque so Qt skips clearing the background.
ViewportPanel::ViewportPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("viewportPanel");
    setMinimumSize(160, 120);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Image and message are dropped at once, so a paint before the next redraw shows nothing from the
// previous scene.
void ViewportPanel::SetScene(Scene* scene) {
    scene_ = scene;
    image_ = QImage();
    message_.clear();
    Refresh();
}

// Marks the view stale and coalesces redraws. While a zero-delay redraw is already queued, or
// while the panel is hidden, it only schedules a repaint. A hidden panel stays stale, and
// showEvent refreshes it. Many calls in one pass of the event loop thus give a single redraw.
void ViewportPanel::Refresh() {
    stale_ = true;
    if (pending_ || !isVisible()) {
        update();
        return;
    }
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        // If the panel was hidden before the timer fired, stale_ stays true and the next showEvent
        // redraws it.
        if (isVisible()) redraw();
    });
}

void ViewportPanel::redraw() {
    stale_ = false;
    ++redraws_;
    if (!scene_) {
        image_ = QImage();
        message_ = tr("No scene");
    } else {
        Graphics::SceneViewportOptions options;
        // The render scale is the device pixel ratio, capped so that the longer side is at most
        // kLargestSide. Example: a 1600x900 panel at ratio 2 gives min(2, 1024/1600 = 0.64) =
        // 0.64, so the render is 1024x576. The max with 1 guards a zero-sized panel.
        const qreal scale = std::min<qreal>(
            {devicePixelRatioF(), qreal(kLargestSide) / std::max(1, std::max(width(), height()))});
        options.width = std::max(1, int(width() * scale));
        options.height = std::max(1, int(height() * scale));
        options.time = scene_->settings.time;
        const Color back = scene_->settings.background;
        // Alpha is forced to 1 whatever the scene's background colour holds.
        options.background = {back.x, back.y, back.z, 1.0f};
        Graphics::SceneViewportResult result;
        std::string error;
        if (Graphics::RenderSceneViewport(*scene_, options, result, error)) {
            RenderImage shown;
            shown.width = result.image.width;
            shown.height = result.image.height;
            // Each result pixel's four components are laid out one after another, as
            // ToDisplayImage takes them.
            shown.pixels.resize(result.image.pixels.size() * 4);
            for (size_t i = 0; i < result.image.pixels.size(); ++i)
                std::copy_n(result.image.pixels[i].data(), 4, shown.pixels.data() + 4 * i);
            image_ = ToDisplayImage(shown);
            QStringList problems;
            for (const std::string& p : result.problems) problems << QString::fromStdString(p);
            // The problems are joined one per line. With none, the message is empty and paintEvent
            // draws no band. The tool tip carries the whole list.
            message_ = problems.join('\n');
            setToolTip(message_);
        } else {
            image_ = QImage();
            message_ = tr("The viewport cannot draw: %1").arg(QString::fromStdString(error));
            // On failure the message is drawn whole in the centre of the panel, so the tool tip is
            // cleared rather than repeating it.
            setToolTip(QString());
        }
    }
    update();
    emit redrawn();
}

void ViewportPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window).darker(150));
    if (!image_.isNull()) {
        // The image is scaled to fit with its aspect ratio kept and then centred. Example: a
        // 1024x576 image in an 800x600 panel is drawn 800x450, starting 75 pixels down.
        const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                           fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image_);
    }
    if (message_.isEmpty()) return;
    // With no image, the message (a failure or "No scene") takes the whole panel, word-wrapped
    // inside an 8-pixel margin.
    if (image_.isNull()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                         message_);
        return;
    }
    // Notes on what the image lacks keep to one band along the bottom, so that they never hide
    // the view; the whole list is the panel's tool tip.
    const int lines = int(message_.count('\n')) + 1;
    const QString first = message_.section('\n', 0, 0);
    // Example: three problems give "3 notes (hover for all): " followed by the first problem.
    const QString text =
        lines == 1 ? first : tr("%1 notes (hover for all): %2").arg(lines).arg(first);
    const QFontMetrics metrics(font());
    // The band is one text line plus 6 pixels high. The text keeps 6 pixels clear on each side and
    // is elided to fit.
    const QRect band(0, height() - metrics.height() - 6, width(), metrics.height() + 6);
    painter.fillRect(band, QColor(0, 0, 0, 160));
    painter.setPen(Qt::yellow);
    painter.drawText(band.adjusted(6, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(text, Qt::ElideRight, band.width() - 12));
}

void ViewportPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Any size change re-renders, because the render size follows the panel's size.
    Refresh();
}

void ViewportPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // This catches up on refreshes that were skipped while the panel was hidden.
    if (stale_) Refresh();
}

} // namespace TrelmSDK::UI
