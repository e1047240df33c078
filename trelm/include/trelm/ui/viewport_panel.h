// The desktop host's viewport panel: the scene drawn on the viewport device with each material's
// viewport shader, redrawn (coalesced, on the main thread, apart from the progressive render)
// when the scene or a map changes and when the panel is resized.
#pragma once

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

namespace TrelmSDK {
class Scene;
}

namespace TrelmSDK::UI {

class ViewportPanel : public QWidget {
    Q_OBJECT
public:
    explicit ViewportPanel(QWidget* parent = nullptr);

    // The scene to draw (none clears the panel); the caller keeps it alive while it is set.
    void SetScene(Scene* scene);
    // Asks for a redraw; several requests before the event loop runs make one redraw, and a
    // hidden panel waits until it is shown.
    void Refresh();

    // The last drawn image (null before the first or when drawing failed).
    QImage Image() const { return image_; }
    // Why nothing is drawn, or what the drawing left out (one line each); empty when all is well.
    QString Message() const { return message_; }
    int Redraws() const { return redraws_; }

signals:
    void redrawn();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void redraw();

    Scene* scene_ = nullptr;
    QImage image_;
    QString message_;
    bool pending_ = false;
    bool stale_ = true;
    int redraws_ = 0;
};

} // namespace TrelmSDK::UI
