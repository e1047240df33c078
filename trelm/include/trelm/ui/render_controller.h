// The host's interactive render: progressive passes (coarse to full size) on a worker thread,
// restarted whenever the scene changes, with the render in flight cancelled first.
#pragma once

// moc need not read the SDK (nor the standard headers below it).
#ifndef Q_MOC_RUN
#include <trelm/render/renderer.h>
#endif

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtGui/QImage>

#include <atomic>
#include <memory>
#include <thread>

namespace TrelmSDK::UI {

// The display image of a render: the rendering space encoded as sRGB when colour management is
// on, as the host writes 8-bit images.
QImage ToDisplayImage(const RenderImage& image);

// Main thread. The scene is prepared (maps updated) on the main thread before each pass; only
// the pixels are computed on the worker. Edits to the scene must be made after Stop (the worker
// reads the scene) and followed by Restart.
class RenderController : public QObject {
    Q_OBJECT
public:
    explicit RenderController(QObject* parent = nullptr, int threads = 0);
    ~RenderController() override;

    // The scene to render (none: nothing); stops the render in flight.
    void SetScene(Scene* scene);
    // The largest width or height of the final pass (0: the scene's own size).
    void SetMaxSize(int pixels) { maxSize_ = pixels; }

    // Cancels the render in flight and starts over with the coarsest pass.
    void Restart();
    // Cancels the render in flight and waits for its worker.
    void Stop();

    bool Rendering() const { return running_; }
    // Whether the last restart has rendered its final pass.
    bool Finished() const { return finished_; }
    const QImage& Image() const { return image_; }
    // The full-size pass's dimensions.
    QSize FinalSize() const;
    int Restarts() const { return restarts_; }

signals:
    // New pixels: pass 0 is the coarsest; final is true for the full-size pass.
    void imageUpdated(int pass, bool final);
    // The first pass after a restart has been shown, ms after the restart.
    void firstPixels(double milliseconds);
    void finished(double milliseconds);
    void failed(const QString& error);

private:
    void startPass(int pass);
    void passDone(unsigned generation, int pass, bool ok, const QImage& image,
                  const QString& error);
    int passCount() const;
    QSize passSize(int pass) const;

    std::unique_ptr<Renderer> renderer_;
    Scene* scene_ = nullptr;
    int maxSize_ = 0;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    unsigned generation_ = 0; // main thread; stale results carry an older one
    bool running_ = false;
    bool finished_ = false;
    int restarts_ = 0;
    QImage image_;
    QElapsedTimer sinceRestart_;
};

} // namespace TrelmSDK::UI
