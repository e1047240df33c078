// The host's services for module panels: main window, UI scale and a small set of named icons.
#include <trelm/ui/host_ui.h>

#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QIconEngine>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtWidgets/QMainWindow>

#include <functional>
#include <map>

namespace TrelmSDK {

namespace {

// The QPointer turns null once the registered window is destroyed, so GetQMainWindow returns null
// rather than a dangling pointer; one function-local static is shared by the setter and the
// getter.
QPointer<QMainWindow>& MainWindowSlot() {
    static QPointer<QMainWindow> window;
    return window;
}

// Draws a figure in a unit square, so that an icon is sharp at every size.
using Figure = std::function<void(QPainter&)>;

// Paints its figure at any requested size, so a single QIcon built on it has no fixed-resolution
// images; clone copies the figure so a copied icon keeps drawing the same shape.
class FigureEngine : public QIconEngine {
public:
    explicit FigureEngine(Figure figure) : figure_(std::move(figure)) {}
    void paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // The painter's state is saved and restored, so the transform, pen and hints set here do
        // not leak into the caller's painting.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->translate(rect.topLeft());
        // After this scale one unit is the full icon side, so the pen width of 0.09 is 9% of the
        // side, about 2.9 px at 32 px.
        p->scale(rect.width(), rect.height());
        // Disabled icons are drawn grey; every other mode uses the same dark pen.
        QPen pen(mode == QIcon::Disabled ? QColor(128, 128, 128) : QColor(40, 40, 40), 0.09);
        pen.setCapStyle(Qt::RoundCap);
        p->setPen(pen);
        p->setBrush(Qt::NoBrush);
        figure_(*p);
        p->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // A fresh pixmap of exactly the asked size, painted through paint() over the whole
        // rectangle.
        QPixmap pm(size);
        pm.fill(Qt::transparent); // the base class leaves the pixels undefined
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    QIconEngine* clone() const override { return new FigureEngine(figure_); }

private:
    Figure figure_;
};

// The corner radius of 0.12 is half the height of 0.24, so each link has fully rounded ends.
void ChainLink(QPainter& p, double x, double y) {
    p.drawRoundedRect(QRectF(x, y, 0.42, 0.24), 0.12, 0.12);
}

const std::map<QString, Figure>& Figures() {
    static const std::map<QString, Figure> figures = {
        {"MainUI/Link",
         [](QPainter& p) {
             // The coordinate system is turned by -45 degrees and shifted back into the square, so
             // the links run diagonally.
             p.rotate(-45);
             p.translate(-0.35, 0.58);
             // Links at 0.12 and 0.42, each 0.42 long: the first ends at 0.54, overlapping the
             // second by 0.12, so they look joined.
             ChainLink(p, 0.12, 0.0);
             ChainLink(p, 0.42, 0.0);
         }},
        {"MaterialEditor/OSLUnlink",
         [](QPainter& p) {
             p.rotate(-45);
             p.translate(-0.35, 0.58);
             // Links at 0.02 and 0.56: the first ends at 0.44, leaving a gap of 0.12, so the chain
             // looks broken.
             ChainLink(p, 0.02, 0.0);
             ChainLink(p, 0.56, 0.0);
         }},
        {"Common/Zoom",
         [](QPainter& p) {
             // A lens from 0.15 to 0.60 with its centre at 0.375; the handle starts just inside
             // its rim.
             p.drawEllipse(QRectF(0.15, 0.15, 0.45, 0.45));
             p.drawLine(QPointF(0.55, 0.55), QPointF(0.85, 0.85));
         }},
        {"Common/Edit",
         [](QPainter& p) {
             // A closed pencil outline from the tip at the lower left up to the top end.
             QPainterPath pen;
             pen.moveTo(0.2, 0.8);
             pen.lineTo(0.25, 0.62);
             pen.lineTo(0.7, 0.17);
             pen.lineTo(0.83, 0.3);
             pen.lineTo(0.38, 0.75);
             pen.closeSubpath();
             p.drawPath(pen);
         }},
    };
    // Built once on first use and never changed afterwards; the names are the keys GetMultiResIcon
    // accepts.
    return figures;
}

} // namespace

QMainWindow* GetQMainWindow() {
    return MainWindowSlot().data();
}

void SetQMainWindow(QMainWindow* window) {
    MainWindowSlot() = window;
}

double GetUIScaleFactor() {
    // Layout units are points at 96 dpi; the window system's device pixel ratio is applied by Qt.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // For example 144 dpi gives 1.5; 72 dpi would give 0.75 and is raised to 1.0; with no screen
    // the factor is 1.0.
    return screen ? std::max(1.0, screen->logicalDotsPerInch() / 96.0) : 1.0;
}

QIcon GetMultiResIcon(const QString& name) {
    const auto it = Figures().find(name);
    // An unknown name yields a null QIcon; a known one gets a new engine holding a copy of the
    // figure, which the QIcon takes ownership of.
    return it == Figures().end() ? QIcon() : QIcon(new FigureEngine(it->second));
}

} // namespace TrelmSDK
