// The host's gradient editors: a bar of knots (position, value, interpolation) that the user adds
// (click on the bar), drags, deletes (Delete key or the context menu) and retypes (context menu).
// A drag is reported as interactive from press to release.
#pragma once

#include <QtCore/QMetaType>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

namespace TrelmSDK::UI {

class QtrelmGradient : public QWidget {
    Q_OBJECT
public:
    // One knot. value holds RGB, or the scalar in value[0]; reserved is kept at 0.
    struct DataPoint {
        float position = 0;
        float value[3] = {0, 0, 0};
        float reserved = 0;
        int interpolation = 0;
        bool operator==(const DataPoint&) const = default;
    };
    // Interpolation modes of a knot (towards the next one).
    enum Interpolation { Linear = 0, Step = 1, Smooth = 2 };

    explicit QtrelmGradient(bool interactive, QWidget* parent = nullptr);

    const QVector<DataPoint>& dataPoints() const { return points_; }
    // Replaces the knots (emits dataPointsChanged unless signals are blocked).
    void setDataPoints(const QVector<DataPoint>& points);
    int selectedIndex() const { return selected_; }
    void setSelectedIndex(int i);
    bool isInteractive() const { return dragging_; }
    bool interactiveOption() const { return interactiveOption_; }

    // Edits as the user makes them; each emits dataPointsChanged.
    int addPoint(float position);
    void removePoint(int index);
    void movePoint(int index, float position);
    void setInterpolation(int index, int mode);
    void setPointValue(int index, float r, float g, float b);

    // The gradient's value at x (RGB; a float gradient repeats its scalar).
    void valueAt(float x, float out[3]) const;
    // Bar coordinates of a position, and back.
    int xOf(float position) const;
    float positionOf(int x) const;

signals:
    void dataPointsChanged(const QVector<TrelmSDK::UI::QtrelmGradient::DataPoint>& points);
    void interactiveChanged(bool on);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    // Draws the gradient itself (a float gradient draws grey levels and its curve).
    virtual void paintBar(QPainter& p, const QRect& bar) const;
    // Opens the value editor of knot i (colour picker or number entry).
    virtual void editValue(int index) = 0;

    int knotAt(const QPoint& pos) const;
    QRect barRect() const;
    void changed();

    QVector<DataPoint> points_;
    int selected_ = -1;
    bool interactiveOption_;
    bool dragging_ = false;
};

class QtrelmColorGradient : public QtrelmGradient {
    Q_OBJECT
public:
    explicit QtrelmColorGradient(bool interactive, QWidget* parent = nullptr)
        : QtrelmGradient(interactive, parent) {}

protected:
    void editValue(int index) override;
};

class QtrelmFloatGradient : public QtrelmGradient {
    Q_OBJECT
public:
    explicit QtrelmFloatGradient(bool interactive, QWidget* parent = nullptr)
        : QtrelmGradient(interactive, parent) {}

protected:
    void paintBar(QPainter& p, const QRect& bar) const override;
    void editValue(int index) override;
};

} // namespace TrelmSDK::UI

Q_DECLARE_METATYPE(TrelmSDK::UI::QtrelmGradient::DataPoint)
