// The host's parameter controls.
#include <trelm/ui/qtrelm_widgets.h>

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cmath>

namespace TrelmSDK {

namespace {
// Slider positions over a float range.
constexpr int kSliderSteps = 1000;

QHBoxLayout* Row(QWidget* w) {
    // The layout is installed on w itself. Zero margins and 2 px spacing keep the row tight.
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(2);
    return h;
}
} // namespace

QtrelmMultiSpinner::QtrelmMultiSpinner(int count, double low, double high, QWidget* parent)
    : QWidget(parent) {
    auto* h = Row(this);
    for (int i = 0; i < count; ++i) {
        auto* box = new QDoubleSpinBox(this);
        box->setRange(low, high);
        box->setDecimals(3);
        box->setSingleStep(0.1);
        // With keyboard tracking off, typing emits valueChanged only when the edit is committed.
        box->setKeyboardTracking(false);
        box->setObjectName(QString("component%1").arg(i));
        // Every box emits the same valuesChanged, carrying no index. Listeners read values() to
        // get the data.
        connect(box, &QDoubleSpinBox::valueChanged, this, [this] { emit valuesChanged(); });
        h->addWidget(box);
        boxes_.push_back(box);
    }
}

std::vector<double> QtrelmMultiSpinner::values() const {
    std::vector<double> v;
    for (auto* b : boxes_) v.push_back(b->value());
    return v;
}

void QtrelmMultiSpinner::setValues(const std::vector<double>& v) {
    // Extra values are ignored, and boxes without a value keep their old one. Each box is silenced
    // while it is set, so setting values programmatically emits nothing.
    for (size_t i = 0; i < boxes_.size() && i < v.size(); ++i) {
        QSignalBlocker block(boxes_[i]);
        boxes_[i]->setValue(v[i]);
    }
}

void QtrelmMultiSpinner::setVisibleDigits(int digits) {
    for (auto* b : boxes_) b->setDecimals(digits);
}

int QtrelmMultiSpinner::visibleDigits() const {
    // The first box is taken as representative. A spinner with no boxes reports 0.
    return boxes_.empty() ? 0 : boxes_.front()->decimals();
}

} // namespace TrelmSDK

namespace TrelmSDK::UI {

namespace {
double gScale = 1.0;
}

double UIScaleFactor() {
    return gScale;
}

void SetUIScaleFactor(double factor) {
    // Zero, negative and NaN factors all fail the test and reset the scale to 1.0.
    gScale = factor > 0 ? factor : 1.0;
}

QtrelmColorSwatch::QtrelmColorSwatch(QWidget* parent) : QPushButton(parent) {
    setMinimumWidth(40);
    connect(this, &QPushButton::clicked, this, [this] {
        const QColor c =
            QColorDialog::getColor(color_, this, tr("Colour"), QColorDialog::ShowAlphaChannel);
        // Cancelling, or picking the same colour, emits nothing. setColor itself never emits.
        if (!c.isValid() || c == color_) return;
        setColor(c);
        emit colorChanged(c);
    });
}

void QtrelmColorSwatch::setColor(const QColor& c) {
    color_ = c;
    setStyleSheet(
        QString("background-color: %1; border: 1px solid #202020;").arg(c.name(QColor::HexRgb)));
}

QtrelmSliderSpinner::QtrelmSliderSpinner(double low, double high, bool integer, QWidget* parent)
    : QWidget(parent), low_(low), high_(high) {
    auto* h = Row(this);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName("slider");
    // An integer control gets one slider step per unit, so 0 to 10 gives positions 0 to 10. Float
    // controls get kSliderSteps positions.
    slider_->setRange(0, integer ? int(std::lround(high - low)) : kSliderSteps);
    spin_ = new QDoubleSpinBox(this);
    spin_->setObjectName("spinner");
    spin_->setRange(low, high);
    spin_->setDecimals(integer ? 0 : 3);
    // A float spinner steps by one hundredth of its range.
    spin_->setSingleStep(integer ? 1 : (high - low) / 100);
    spin_->setKeyboardTracking(false);
    h->addWidget(slider_, 2);
    h->addWidget(spin_, 1);
    connect(slider_, &QSlider::valueChanged, this, &QtrelmSliderSpinner::fromSlider);
    // A spinner edit syncs the slider through setValue, and only then announces the new value.
    connect(spin_, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        setValue(v);
        emit valueChanged(v);
    });
}

double QtrelmSliderSpinner::value() const {
    return spin_->value();
}

void QtrelmSliderSpinner::setValue(double v) {
    // Both widgets are blocked so that setting one does not echo back through the other's signal.
    QSignalBlocker a(slider_), b(spin_);
    spin_->setValue(v);
    const double span = high_ - low_;
    // With the range 0 to 2 and 1000 steps, v = 0.5 gives 0.25 × 1000 = 250.
    slider_->setValue(span > 0 ? int(std::lround((v - low_) / span * slider_->maximum())) : 0);
}

void QtrelmSliderSpinner::fromSlider(int position) {
    // This is the inverse mapping, so 250 of 1000 over 0 to 2 gives 0.5. The emitted value is read
    // back from the spinner, so it has the spinner's rounding and range applied.
    const double v = low_ + (high_ - low_) * position / std::max(1, slider_->maximum());
    QSignalBlocker b(spin_);
    spin_->setValue(v);
    emit valueChanged(spin_->value());
}

QtrelmMapButton::QtrelmMapButton(QWidget* parent) : QPushButton(parent) {
    setMapName(QString());
}

void QtrelmMapButton::setMapName(const QString& name) {
    // An empty name shows the translated "None".
    setText(name.isEmpty() ? tr("None") : name);
}

QtrelmFilePicker::QtrelmFilePicker(QWidget* parent) : QWidget(parent) {
    auto* h = Row(this);
    field_ = new QLineEdit(this);
    field_->setObjectName("path");
    browse_ = new QToolButton(this);
    browse_->setObjectName("browse");
    browse_->setText("...");
    h->addWidget(field_);
    h->addWidget(browse_);
    // editingFinished fires on Enter or when the field loses focus.
    connect(field_, &QLineEdit::editingFinished, this, [this] { emit pathChanged(path()); });
    connect(browse_, &QToolButton::clicked, this, [this] {
        // A browse handler, when set, replaces the file dialog entirely. The path and the signal
        // are then up to the handler.
        if (browseHandler_) {
            browseHandler_();
            return;
        }
        // The dialog opens at the current path. Cancelling returns an empty string and changes
        // nothing.
        const QString file = QFileDialog::getOpenFileName(this, tr("Choose File"), path());
        if (file.isEmpty()) return;
        setPath(file);
        emit pathChanged(file);
    });
}

QString QtrelmFilePicker::path() const {
    return field_->text();
}

void QtrelmFilePicker::setPath(const QString& p) {
    // Setting the path programmatically emits nothing from the field.
    QSignalBlocker b(field_);
    field_->setText(p);
}

QWidget* QtrelmUiLoader::createWidget(const QString& className, QWidget* parent,
                                      const QString& name) {
    QWidget* w = nullptr;
    // Both the namespaced and the bare class name are accepted.
    if (className == "TrelmSDK::UI::QtrelmColorSwatch" || className == "QtrelmColorSwatch")
        w = new QtrelmColorSwatch(parent);
    else if (className == "TrelmSDK::UI::QtrelmFilePicker" || className == "QtrelmFilePicker")
        w = new QtrelmFilePicker(parent);
    else if (className == "TrelmSDK::UI::QtrelmMapButton" || className == "QtrelmMapButton")
        w = new QtrelmMapButton(parent);
    // Any other class goes to the standard loader.
    if (!w) return QUiLoader::createWidget(className, parent, name);
    // The name is set here because the custom constructors do not set one.
    w->setObjectName(name);
    return w;
}

} // namespace TrelmSDK::UI
