// The host's gradient editors.
#include <trelm/ui/qtrelm_gradient.h>

#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QMenu>

#include <algorithm>
#include <cmath>

namespace TrelmSDK::UI {

namespace {
// kMargin is the horizontal inset of the bar on each side. kKnotHeight is the height of the strip
// below the bar where the knot triangles are drawn.
constexpr int kMargin = 8;
constexpr int kKnotHeight = 10;
} // namespace

QtrelmGradient::QtrelmGradient(bool interactive, QWidget* parent)
    : QWidget(parent), interactiveOption_(interactive) {
    setMinimumSize(160, 44);
    // The widget takes focus only on click, and it needs focus to receive the Delete, Backspace
    // and Return keys.
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(false);
}

void QtrelmGradient::setDataPoints(const QVector<DataPoint>& points) {
    points_ = points;
    // The selection is pulled back inside the new list; an empty list gives -1. The list is then
    // announced through dataPointsChanged, even when it was set from outside.
    if (selected_ >= int(points_.size())) selected_ = int(points_.size()) - 1;
    update();
    changed();
}

void QtrelmGradient::setSelectedIndex(int i) {
    selected_ = i >= 0 && i < int(points_.size()) ? i : -1;
    update();
}

void QtrelmGradient::changed() {
    emit dataPointsChanged(points_);
}

int QtrelmGradient::addPoint(float position) {
    DataPoint d;
    d.position = std::clamp(position, 0.f, 1.f);
    // The new knot takes the colour the gradient already has at that spot, so adding it leaves the
    // bar unchanged until it is edited.
    valueAt(d.position, d.value);
    // The new knot takes the interpolation of the knot before it.
    for (const DataPoint& p : points_)
        if (p.position <= d.position) d.interpolation = p.interpolation;
    // points_ is kept in insertion order, not position order. For that reason the loop above takes
    // the last stored knot at or left of the new one, which is not always the nearest one.
    points_.push_back(d);
    selected_ = int(points_.size()) - 1;
    update();
    changed();
    return selected_;
}

void QtrelmGradient::removePoint(int index) {
    // The last remaining knot cannot be removed.
    if (index < 0 || index >= int(points_.size()) || points_.size() <= 1) return;
    points_.removeAt(index);
    // The selection is only clamped to the new end. An index past the removed knot therefore now
    // names the knot that followed it.
    selected_ = std::min(selected_, int(points_.size()) - 1);
    update();
    changed();
}

void QtrelmGradient::movePoint(int index, float position) {
    if (index < 0 || index >= int(points_.size())) return;
    // Moving a knot does not reorder points_. Only valueAt sorts, and it sorts a copy.
    points_[index].position = std::clamp(position, 0.f, 1.f);
    update();
    changed();
}

void QtrelmGradient::setInterpolation(int index, int mode) {
    if (index < 0 || index >= int(points_.size())) return;
    points_[index].interpolation = mode;
    update();
    changed();
}

void QtrelmGradient::setPointValue(int index, float r, float g, float b) {
    if (index < 0 || index >= int(points_.size())) return;
    points_[index].value[0] = r;
    points_[index].value[1] = g;
    points_[index].value[2] = b;
    update();
    changed();
}

void QtrelmGradient::valueAt(float x, float out[3]) const {
    out[0] = out[1] = out[2] = 0;
    if (points_.isEmpty()) return;
    // Each call sorts a copy. stable_sort keeps knots at equal positions in list order.
    QVector<DataPoint> s = points_;
    std::stable_sort(s.begin(), s.end(), [](const DataPoint& a, const DataPoint& b) {
        return a.position < b.position;
    });
    const DataPoint* lo = &s.front();
    const DataPoint* hi = &s.back();
    // Outside the first and last knots, the end colours are held flat.
    if (x <= lo->position) {
        std::copy(lo->value, lo->value + 3, out);
        return;
    }
    if (x >= hi->position) {
        std::copy(hi->value, hi->value + 3, out);
        return;
    }
    // The first segment whose ends enclose x is used.
    for (int i = 0; i + 1 < int(s.size()); ++i)
        if (x >= s[i].position && x <= s[i + 1].position) {
            lo = &s[i];
            hi = &s[i + 1];
            break;
        }
    const float span = hi->position - lo->position;
    // Two knots at the same position give a zero span, and then f is 0.
    float f = span > 0 ? (x - lo->position) / span : 0;
    if (lo->interpolation == Step) f = 0;
    // The left knot's mode shapes the whole segment. Smooth uses smoothstep, so f = 0.25 becomes
    // 0.0625 × 2.5 = 0.15625.
    if (lo->interpolation == Smooth) f = f * f * (3 - 2 * f);
    for (int c = 0; c < 3; ++c) out[c] = lo->value[c] + (hi->value[c] - lo->value[c]) * f;
}

QRect QtrelmGradient::barRect() const {
    // The bar has 4 px above it and 4 px below the knot strip. At the minimum height of 44, the
    // bar is 44 − 8 − 10 = 26 px tall.
    return QRect(kMargin, 4, width() - 2 * kMargin, height() - 8 - kKnotHeight);
}

int QtrelmGradient::xOf(float position) const {
    const QRect bar = barRect();
    // Positions 0 to 1 map onto the bar's first to last pixel column. For a 160 px widget the bar
    // is 144 px wide, so 0.5 maps to 8 + lround(71.5) = 80.
    return bar.left() + int(std::lround(position * (bar.width() - 1)));
}

float QtrelmGradient::positionOf(int x) const {
    const QRect bar = barRect();
    // The max(1, …) guard stops a division by zero when the bar is one pixel wide or less.
    return std::clamp(float(x - bar.left()) / float(std::max(1, bar.width() - 1)), 0.f, 1.f);
}

int QtrelmGradient::knotAt(const QPoint& pos) const {
    // A knot counts as hit within 6 px. Because the test uses <=, a later knot at the same
    // distance wins.
    int best = -1, bestDist = 6;
    for (int i = 0; i < int(points_.size()); ++i) {
        const int d = std::abs(xOf(points_[i].position) - pos.x());
        if (d <= bestDist) best = i, bestDist = d;
    }
    return best;
}

void QtrelmGradient::paintBar(QPainter& p, const QRect& bar) const {
    // Each pixel column is sampled separately, and values are clamped to 0–1 only for drawing.
    for (int x = bar.left(); x <= bar.right(); ++x) {
        float v[3];
        valueAt(positionOf(x), v);
        p.setPen(QColor::fromRgbF(std::clamp(v[0], 0.f, 1.f), std::clamp(v[1], 0.f, 1.f),
                                  std::clamp(v[2], 0.f, 1.f)));
        p.drawLine(x, bar.top(), x, bar.bottom());
    }
}

void QtrelmGradient::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect bar = barRect();
    paintBar(p, bar);
    p.setPen(palette().color(QPalette::Mid));
    // The rectangle is shrunk by one pixel so the outline falls inside the bar.
    p.drawRect(bar.adjusted(0, 0, -1, -1));
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < int(points_.size()); ++i) {
        const int x = xOf(points_[i].position);
        QPainterPath tri;
        // The triangle's tip touches the bar's bottom edge and points up at the knot's column.
        tri.moveTo(x, bar.bottom() + 1);
        tri.lineTo(x - 5, bar.bottom() + 1 + kKnotHeight);
        tri.lineTo(x + 5, bar.bottom() + 1 + kKnotHeight);
        tri.closeSubpath();
        p.fillPath(tri, i == selected_ ? QColor(255, 200, 40) : QColor(220, 220, 220));
        p.setPen(Qt::black);
        p.drawPath(tri);
    }
}

void QtrelmGradient::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    int k = knotAt(e->position().toPoint());
    if (k < 0) {
        // A click on empty bar space adds a knot there. addPoint selects it, so holding the button
        // drags it through mouseMoveEvent.
        k = addPoint(positionOf(e->position().toPoint().x()));
        return;
    }
    selected_ = k;
    update();
    // interactiveChanged brackets a drag only when the option is on. mouseMoveEvent moves the
    // selected knot whenever the left button is held, whatever the option says.
    if (interactiveOption_) {
        dragging_ = true;
        emit interactiveChanged(true);
    }
}

void QtrelmGradient::mouseMoveEvent(QMouseEvent* e) {
    if (!(e->buttons() & Qt::LeftButton) || selected_ < 0) return;
    movePoint(selected_, positionOf(e->position().toPoint().x()));
}

void QtrelmGradient::mouseReleaseEvent(QMouseEvent* e) {
    // The release is signalled only for a drag that pressing a knot started.
    if (e->button() != Qt::LeftButton || !dragging_) return;
    dragging_ = false;
    emit interactiveChanged(false);
}

void QtrelmGradient::keyPressEvent(QKeyEvent* e) {
    if ((e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace) && selected_ >= 0) {
        removePoint(selected_);
        return;
    }
    if (e->key() == Qt::Key_Return && selected_ >= 0) {
        // editValue is provided by each subclass.
        editValue(selected_);
        return;
    }
    QWidget::keyPressEvent(e);
}

void QtrelmGradient::contextMenuEvent(QContextMenuEvent* e) {
    // The menu appears only over a knot, and that knot becomes selected first.
    const int k = knotAt(e->pos());
    if (k < 0) return;
    setSelectedIndex(k);
    QMenu menu(this);
    menu.addAction(tr("Edit Value..."), this, [this, k] { editValue(k); });
    const std::pair<int, QString> modes[] = {
        {Linear, tr("Linear")}, {Step, tr("Step")}, {Smooth, tr("Smooth")}};
    for (const auto& [mode, text] : modes) {
        // The mode is copied into the lambda so each action keeps its own value.
        QAction* a = menu.addAction(text, this, [this, k, m = mode] { setInterpolation(k, m); });
        a->setCheckable(true);
        a->setChecked(points_[k].interpolation == mode);
    }
    menu.addSeparator();
    menu.addAction(tr("Delete Knot"), this, [this, k] { removePoint(k); })
        ->setEnabled(points_.size() > 1);
    // exec blocks until the menu closes, so the captured index is still valid when an action runs.
    menu.exec(e->globalPos());
}

void QtrelmColorGradient::editValue(int index) {
    if (index < 0 || index >= int(points_.size())) return;
    const DataPoint& d = points_[index];
    // Values outside 0–1 are clamped only for the dialog's starting colour.
    const QColor c = QColorDialog::getColor(QColor::fromRgbF(std::clamp(d.value[0], 0.f, 1.f),
                                                             std::clamp(d.value[1], 0.f, 1.f),
                                                             std::clamp(d.value[2], 0.f, 1.f)),
                                            this, tr("Knot Colour"));
    // A cancelled dialog returns an invalid colour, and the knot is left unchanged.
    if (c.isValid()) setPointValue(index, float(c.redF()), float(c.greenF()), float(c.blueF()));
}

void QtrelmFloatGradient::paintBar(QPainter& p, const QRect& bar) const {
    QtrelmGradient::paintBar(p, bar);
    QPainterPath curve;
    for (int x = bar.left(); x <= bar.right(); ++x) {
        float v[3];
        valueAt(positionOf(x), v);
        // The curve plots the first channel, with 0 at the bar's bottom and 1 at its top. Values
        // outside that range are clamped.
        const double y = bar.bottom() - std::clamp(v[0], 0.f, 1.f) * (bar.height() - 1);
        if (x == bar.left())
            curve.moveTo(x, y);
        else
            curve.lineTo(x, y);
    }
    p.setPen(QPen(QColor(230, 120, 30), 1.5));
    p.drawPath(curve);
}

void QtrelmFloatGradient::editValue(int index) {
    if (index < 0 || index >= int(points_.size())) return;
    bool ok = false;
    const double v = QInputDialog::getDouble(this, tr("Knot Value"), tr("Value"),
                                             points_[index].value[0], -1e6, 1e6, 3, &ok);
    // The same value is written to all three channels, so the bar under the curve is painted grey.
    if (ok) setPointValue(index, float(v), float(v), float(v));
}

} // namespace TrelmSDK::UI
