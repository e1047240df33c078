// Progressive, cancellable rendering for the desktop host.
#include <trelm/ui/render_controller.h>

#include <trelm/scene/color_pipeline.h>

#include <algorithm>
#include <cmath>

namespace TrelmSDK::UI {

namespace {
// Each pass halves this divisor of the final size, down to 1.
constexpr int kCoarsestDivisor = 8;
constexpr int kSmallestPass = 16; // pixels; smaller coarse passes are skipped
} // namespace

QImage ToDisplayImage(const RenderImage& image) {
    QImage out(image.width, image.height, QImage::Format_RGB32);
    // An image with no area is returned without being filled.
    if (image.width <= 0 || image.height <= 0) return out;
    // The pixels are copied so that colour conversion never alters the caller's buffer. There are
    // 4 floats per pixel, and alpha is dropped when the image is written.
    std::vector<float> data = image.pixels;
    ColorPipelineManager& cm = GetColorPipelineMgr();
    if (cm.IsColorManagementActive())
        if (auto conv = cm.GetConverter(cm.RenderingSpace(), "sRGB"))
            conv->ConvertArray(data.data(), data.size() / 4, 4 * sizeof(float));
    // Values are clamped to 0–1 and rounded, so 0.5 becomes lround(127.5) = 128.
    auto byte = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    for (int y = 0; y < image.height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < image.width; ++x) {
            const float* p = &data[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
            row[x] = qRgb(byte(p[0]), byte(p[1]), byte(p[2]));
        }
    }
    return out;
}

RenderController::RenderController(QObject* parent, int threads)
    : QObject(parent), renderer_(std::make_unique<Renderer>(threads)) {}

RenderController::~RenderController() {
    Stop();
}

void RenderController::SetScene(Scene* scene) {
    Stop();
    scene_ = scene;
    image_ = QImage();
    finished_ = false;
}

QSize RenderController::FinalSize() const {
    if (!scene_) return {};
    // Each side is at least 1 px. A positive maxSize_ caps the longer side and keeps the aspect
    // ratio, so 1920×1080 with a cap of 960 gives s = 0.5 and 960×540.
    int w = std::max(1, scene_->settings.width), h = std::max(1, scene_->settings.height);
    if (maxSize_ > 0 && std::max(w, h) > maxSize_) {
        const double s = double(maxSize_) / std::max(w, h);
        w = std::max(1, int(std::lround(w * s)));
        h = std::max(1, int(std::lround(h * s)));
    }
    return {w, h};
}

int RenderController::passCount() const {
    const QSize full = FinalSize();
    int passes = 1;
    for (int d = 2; d <= kCoarsestDivisor; d *= 2)
        if (std::min(full.width(), full.height()) / d >= kSmallestPass) ++passes;
    return passes;
}

QSize RenderController::passSize(int pass) const {
    const QSize full = FinalSize();
    // Pass 0 is the coarsest. With 4 passes the divisors run 8, 4, 2, 1, so 960×540 starts at
    // 120×67.
    const int divisor = 1 << (passCount() - 1 - pass);
    return {std::max(1, full.width() / divisor), std::max(1, full.height() / divisor)};
}

void RenderController::Stop() {
    // Bumping generation_ makes passDone ignore any result the old worker has already queued.
    // cancel_ makes the render callback return false.
    ++generation_;
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
    // cancel_ is cleared only after the join, so the next worker never sees a stale cancellation.
    cancel_ = false;
    running_ = false;
}

void RenderController::Restart() {
    Stop();
    finished_ = false;
    ++restarts_;
    sinceRestart_.start();
    if (scene_) startPass(0);
}

void RenderController::startPass(int pass) {
    if (worker_.joinable()) worker_.join();
    // The pass size is set for Prepare only: the renderer keeps its own copy of the settings.
    const QSize size = passSize(pass);
    const RenderSettings saved = scene_->settings;
    scene_->settings.width = size.width();
    scene_->settings.height = size.height();
    std::string error;
    const bool prepared = renderer_->Prepare(*scene_, error);
    // The saved settings are restored whether or not Prepare succeeded.
    scene_->settings = saved;
    if (!prepared) {
        running_ = false;
        emit failed(QString::fromStdString(error));
        return;
    }
    running_ = true;
    // The generation is captured now so a later Stop or Restart can mark this pass's result as
    // stale.
    const unsigned generation = generation_;
    worker_ = std::thread([this, generation, pass] {
        RenderImage image;
        std::string error;
        const bool ok = renderer_->RenderPrepared(
            image, [this](int, int) { return !cancel_.load(); }, error);
        // The conversion to a display image is done on the worker thread.
        const QImage display = ok ? ToDisplayImage(image) : QImage();
        const QString why = QString::fromStdString(error);
        // The result is queued to the controller's thread, so passDone and its signals run there.
        QMetaObject::invokeMethod(
            this,
            [this, generation, pass, ok, display, why] {
                passDone(generation, pass, ok, display, why);
            },
            Qt::QueuedConnection);
    });
}

void RenderController::passDone(unsigned generation, int pass, bool ok, const QImage& image,
                                const QString& error) {
    if (generation != generation_) return; // cancelled or superseded
    if (worker_.joinable()) worker_.join();
    if (!ok) {
        running_ = false;
        emit failed(error);
        return;
    }
    image_ = image;
    const bool final = pass + 1 == passCount();
    emit imageUpdated(pass, final);
    // Both times are in milliseconds since the last Restart.
    if (pass == 0) emit firstPixels(sinceRestart_.nsecsElapsed() / 1e6);
    if (final) {
        running_ = false;
        finished_ = true;
        emit finished(sinceRestart_.nsecsElapsed() / 1e6);
        return;
    }
    // Each finished pass chains the next one. startPass joins the worker, which has already
    // finished at this point.
    startPass(pass + 1);
}

} // namespace TrelmSDK::UI
