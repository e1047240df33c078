// The host's small parameter controls (multi-value spinner, colour swatch, slider with spinner,
// map button, file picker), its Designer-file loader, and the UI scale factor plug-ins size by.
#pragma once

#include <QtGui/QColor>
#include <QtUiTools/QUiLoader>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

class QDoubleSpinBox;
class QLineEdit;
class QSlider;

namespace TrelmSDK {

// Two to four float fields side by side (vectors and points).
class QtrelmMultiSpinner : public QWidget {
    Q_OBJECT
public:
    QtrelmMultiSpinner(int count, double low, double high, QWidget* parent = nullptr);
    int count() const { return int(boxes_.size()); }
    std::vector<double> values() const;
    // Sets the fields without emitting valuesChanged.
    void setValues(const std::vector<double>& v);
    // Significant digits shown after the point.
    void setVisibleDigits(int digits);
    int visibleDigits() const;
    QDoubleSpinBox* box(int i) const { return boxes_[size_t(i)]; }

signals:
    void valuesChanged();

private:
    std::vector<QDoubleSpinBox*> boxes_;
};

} // namespace TrelmSDK

class QToolButton;

namespace TrelmSDK::UI {

// The factor by which plug-ins scale pixel sizes (1 unless the host was told otherwise).
double UIScaleFactor();
void SetUIScaleFactor(double factor);

// A colour button; a click opens the colour picker.
class QtrelmColorSwatch : public QPushButton {
    Q_OBJECT
public:
    explicit QtrelmColorSwatch(QWidget* parent = nullptr);
    QColor color() const { return color_; }
    // Without colorChanged.
    void setColor(const QColor& c);

signals:
    void colorChanged(const QColor& c);

private:
    QColor color_;
};

// A slider for a ranged number, with a spinner for exact entry; both show one value.
class QtrelmSliderSpinner : public QWidget {
    Q_OBJECT
public:
    QtrelmSliderSpinner(double low, double high, bool integer, QWidget* parent = nullptr);
    double value() const;
    // Without valueChanged.
    void setValue(double v);
    QSlider* slider() const { return slider_; }
    QDoubleSpinBox* spinner() const { return spin_; }

signals:
    void valueChanged(double v);

private:
    void fromSlider(int position);
    QSlider* slider_;
    QDoubleSpinBox* spin_;
    double low_, high_;
};

// The button of a sub-texture slot: shows the map in the slot, or "None".
class QtrelmMapButton : public QPushButton {
    Q_OBJECT
public:
    explicit QtrelmMapButton(QWidget* parent = nullptr);
    void setMapName(const QString& name);
};

// A path field with a browse button.
class QtrelmFilePicker : public QWidget {
    Q_OBJECT
public:
    explicit QtrelmFilePicker(QWidget* parent = nullptr);
    QString path() const;
    // Without pathChanged.
    void setPath(const QString& p);
    QLineEdit* field() const { return field_; }
    QToolButton* browseButton() const { return browse_; }
    // Replaces the browse button's own file dialog (a module choosing files its own way); the
    // handler stores the choice itself. None restores the dialog.
    void setBrowseHandler(std::function<void()> handler) { browseHandler_ = std::move(handler); }

signals:
    void pathChanged(const QString& p);

private:
    QLineEdit* field_;
    QToolButton* browse_;
    std::function<void()> browseHandler_;
};

// Loads Qt Designer files; the host's widget classes can be named in them.
class QtrelmUiLoader : public QUiLoader {
    Q_OBJECT
public:
    explicit QtrelmUiLoader(QObject* parent = nullptr) : QUiLoader(parent) {}
    QWidget* createWidget(const QString& className, QWidget* parent = nullptr,
                          const QString& name = QString()) override;
};

} // namespace TrelmSDK::UI
