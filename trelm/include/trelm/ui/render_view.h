// The render view: the interactive render's latest pixels, scaled to the widget.
#pragma once

#include <QtWidgets/QWidget>

namespace TrelmSDK::UI {

class RenderController;

class RenderView : public QWidget {
    Q_OBJECT
public:
    explicit RenderView(RenderController* render, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // How many times new pixels were shown.
    int Updates() const { return updates_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RenderController* render_;
    int updates_ = 0;
};

} // namespace TrelmSDK::UI
