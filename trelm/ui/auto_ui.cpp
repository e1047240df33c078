// The automatic parameter UI: default controls by parameter type, rows by pack name, binding.
#include <trelm/ui/auto_ui.h>

#include <trelm/core/hold.h>
#include <trelm/core/texmap.h>
#include <trelm/ui/qtrelm_widgets.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QSignalBlocker>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>

#include <algorithm>
#include <map>
#include <memory>

namespace TrelmSDK::UI {

namespace {

// Numbers whose range is at most this wide get a slider; wider ones (such as the defaults of
// parameters declared without bounds) only a spinner.
constexpr double kSliderSpan = 10000;

// Converts an MSTR to a QString through its wide-string form. It is used for labels, object names,
// tooltips and string values.
QString Q(const MSTR& s) {
    return QString::fromStdWString(s);
}

// Returns the component count for the three point types and 0 for anything else. createParamUI
// treats 0 as "not a vector" and moves on to its next type test.
int VectorSize(int type) {
    switch (type) {
    case TYPE_POINT2:
        return 2;
    case TYPE_POINT3:
        return 3;
    case TYPE_POINT4:
        return 4;
    default:
        return 0;
    }
}

// Returns the components in x, y, z, w order. Any type other than TYPE_POINT2 or TYPE_POINT3 is
// read as a Point4, so callers pass only types for which VectorSize is nonzero.
std::vector<double> ReadVector(IParamBlock2& b, ParamID id, int type, TimeValue t) {
    switch (type) {
    case TYPE_POINT2: {
        const Point2 p = b.GetPoint2(id, t);
        return {p.x, p.y};
    }
    case TYPE_POINT3: {
        const Point3 p = b.GetPoint3(id, t);
        return {p.x, p.y, p.z};
    }
    default: {
        const Point4 p = b.GetPoint4(id, t);
        return {p.x, p.y, p.z, p.w};
    }
    }
}

void WriteVector(IParamBlock2& b, ParamID id, int type, const std::vector<double>& v) {
    // Missing components are written as 0. For example, a two-value list written to a TYPE_POINT3
    // parameter stores (x, y, 0). The value is always set at time 0.
    auto at = [&](size_t i) { return i < v.size() ? float(v[i]) : 0.f; };
    if (type == TYPE_POINT2)
        b.SetValue(id, 0, Point2(at(0), at(1)));
    else if (type == TYPE_POINT3)
        b.SetValue(id, 0, Point3(at(0), at(1), at(2)));
    else
        b.SetValue(id, 0, Point4(at(0), at(1), at(2), at(3)));
}

// The value a combo box stands for: its item's data when it has some, else its text.
QString ComboText(const QComboBox* c) {
    // Item data is used only while the shown text still matches the selected item's text. With
    // item "Linear" carrying data "lin" selected, this returns "lin". If the user types "Custom"
    // into an editable combo, it returns "Custom".
    const QVariant data = c->currentData();
    if (c->currentIndex() >= 0 && data.isValid() &&
        c->itemText(c->currentIndex()) == c->currentText())
        return data.toString();
    return c->currentText();
}

} // namespace

AutoUI::AutoUI(int features) : features_(features) {}

// Disconnects every stored connection first, so no slot that captures this object can run after it
// is gone.
AutoUI::~AutoUI() {
    unbindAll();
}

void AutoUI::unbindAll() {
    for (Binding& b : bindings_)
        for (auto& c : b.connections) QObject::disconnect(c);
    bindings_.clear();
}

// Prefers the block's local name for the parameter. It falls back to the internal name when there
// is no block or the local name is empty.
QString AutoUI::displayName(const ParamDef& def) {
    IParamBlock2* b = block();
    const MSTR local = b ? b->GetLocalName(def.ID) : MSTR();
    return Q(local.empty() ? def.int_name : local);
}

// Returning an empty string puts each parameter on a row of its own. setupWidget parses a
// non-empty result as "key" or "key|n".
QString AutoUI::paramPackName(const ParamDef& def) {
    (void)def;
    return QString();
}

QString AutoUI::paramToolTip(const ParamDef& def) {
    return Q(def.int_name);
}

// Trims whitespace and drops one trailing colon, so " Radius: " becomes "Radius" before it goes
// into the grid's label column.
QString AutoUI::fixLabel(const QString& label) {
    QString s = label.trimmed();
    if (s.endsWith(':')) s.chop(1);
    return s;
}

QWidget* AutoUI::createParamUI(const ParamDef& def, int flavour, QWidget* parent) {
    (void)flavour;
    // A parameter without an internal name gets no control, and setupWidget also cannot look one
    // up by name, so it stays unbound.
    if (def.int_name.empty()) return nullptr;
    const int type = BaseType(def.type);
    QWidget* w = nullptr;
    // Tables show only their entry count. bind records no binding for them, so this label is never
    // refreshed by updateWidgets.
    if (def.IsTab()) {
        IParamBlock2* b = block();
        w = new QLabel(
            QCoreApplication::translate("AutoUI", "(%n value(s))", "", b ? b->Count(def.ID) : 0),
            parent);
    } else if (type == TYPE_FLOAT || type == TYPE_WORLD || type == TYPE_INT) {
        const bool integer = type == TYPE_INT;
        // An integer whose control type is TYPE_SINGLECHECKBOX becomes a checkbox instead of a
        // number field.
        if (integer && def.ctrl_type == TYPE_SINGLECHECKBOX) {
            w = new QCheckBox(parent);
        } else if (def.has_range && def.range_high > def.range_low &&
                   def.range_high - def.range_low <= kSliderSpan) {
            // A slider is used only for a proper bounded range no wider than kSliderSpan. A range
            // of 0 to 100 gets a slider, 0 to 50000 gets a spinner, and a range whose high is not
            // above its low also falls through to a spinner.
            w = new QtrelmSliderSpinner(def.range_low, def.range_high, integer, parent);
        } else if (integer) {
            auto* box = new QSpinBox(parent);
            // Unbounded integers get plus or minus one billion as their range.
            box->setRange(def.has_range ? int(def.range_low) : -1000000000,
                          def.has_range ? int(def.range_high) : 1000000000);
            // Without keyboard tracking, valueChanged fires when typing is committed rather than
            // on every keystroke. bind turns each such signal into one undo step.
            box->setKeyboardTracking(false);
            w = box;
        } else {
            auto* box = new QDoubleSpinBox(parent);
            box->setRange(def.has_range ? def.range_low : -1e9,
                          def.has_range ? def.range_high : 1e9);
            box->setDecimals(3);
            // The step comes from the parameter's scale when it is positive, otherwise 0.1.
            box->setSingleStep(def.scale > 0 ? def.scale : 0.1);
            box->setKeyboardTracking(false);
            w = box;
        }
    } else if (type == TYPE_BOOL) {
        w = new QCheckBox(parent);
    } else if (type == TYPE_FRGBA) {
        w = new QtrelmColorSwatch(parent);
    } else if (int n = VectorSize(type); n > 0) {
        // Each component shares the parameter's range, or plus or minus 1e9 when it has none.
        w = new QtrelmMultiSpinner(n, def.has_range ? def.range_low : -1e9,
                                   def.has_range ? def.range_high : 1e9, parent);
    } else if (type == TYPE_FILENAME) {
        w = new QtrelmFilePicker(parent);
    } else if (type == TYPE_STRING) {
        w = new QLineEdit(parent);
    } else if (type == TYPE_TEXMAP) {
        w = new QtrelmMapButton(parent);
    } else {
        // Types with no control get a plain label. bind matches no widget class for it and records
        // no binding.
        w = new QLabel(QCoreApplication::translate("AutoUI", "(not editable here)"), parent);
    }
    // The object name is the internal name, so setupWidget can find a hand-made control of that
    // name when createParamUI returns nullptr.
    w->setObjectName(Q(def.int_name));
    w->setToolTip(paramToolTip(def));
    // Read-only parameters are disabled but are still bound and loaded, so they keep showing
    // current values.
    if (def.flags & P_READ_ONLY) w->setEnabled(false);
    return w;
}

void AutoUI::setupWidget(QWidget* widget, IParamBlock2& block) {
    // Only a weak reference is kept. block() can later yield null, and edit and load then do
    // nothing.
    block_ = WeakRef<IParamBlock2>(&block);
    // root_ is set on the first call only, so later calls keep searching for named controls under
    // the first widget.
    if (!root_) root_ = widget;
    grid_ = qobject_cast<QGridLayout*>(widget->layout());
    if (!grid_) grid_ = new QGridLayout(widget);
    // A fresh, empty QGridLayout reports one row, so rows start at 0 there. Otherwise new rows go
    // below the existing ones.
    const int firstRow = grid_->rowCount() == 1 && grid_->isEmpty() ? 0 : grid_->rowCount();

    struct Member {
        int order;
        QString label;
        QWidget* widget;
    };
    struct Row {
        std::vector<Member> members;
    };
    std::vector<Row> rows;
    // Maps a pack key to its index in rows, so rows keep the order in which their first parameter
    // appeared.
    std::map<QString, size_t> rowOfKey;
    ParamBlockDesc2* desc = block.GetDesc();
    for (int i = 0; i < block.NumParams(); ++i) {
        const ParamDef& def = desc->GetParamDefByIndex(i);
        if (def.flags & P_INVISIBLE) continue;
        QWidget* w = createParamUI(def, 0, widget);
        QWidget* target = w;
        // When no control was built, a child of root_ named after the parameter is bound instead.
        // It is not placed in the grid.
        if (!target && root_ && !def.int_name.empty())
            target = root_->findChild<QWidget*>(Q(def.int_name));
        if (target) bind(target, def);
        if (!w) continue;
        const QString pack = paramPackName(def);
        // The text after the last bar is the order within the row. For example, "Size|2" gives key
        // "Size" and order 2. "Size|x", or a pack with no bar, falls back to the parameter's
        // index.
        const int bar = int(pack.lastIndexOf('|'));
        const QString key = bar >= 0 ? pack.left(bar) : pack;
        bool numbered = false;
        const int order = bar >= 0 ? pack.mid(bar + 1).toInt(&numbered) : 0;
        Member m{numbered ? order : i, fixLabel(displayName(def)), w};
        // An empty pack never joins an existing row.
        auto found = pack.isEmpty() ? rowOfKey.end() : rowOfKey.find(key);
        if (found == rowOfKey.end()) {
            if (!pack.isEmpty()) rowOfKey[key] = rows.size();
            rows.push_back({{m}});
        } else {
            rows[found->second].members.push_back(m);
        }
    }
    int r = firstRow;
    for (Row& row : rows) {
        // A stable sort keeps members with equal order in parameter order.
        std::stable_sort(row.members.begin(), row.members.end(),
                         [](const Member& a, const Member& b) { return a.order < b.order; });
        // Only the first member's label is shown; the labels of the other members in a shared row
        // are dropped.
        auto* label = new QLabel(row.members.front().label, widget);
        grid_->addWidget(label, r, 0);
        if (row.members.size() == 1) {
            grid_->addWidget(row.members.front().widget, r, 1);
        } else {
            // Members of a shared row sit side by side in column 1 with no extra margins.
            auto* h = new QHBoxLayout;
            h->setContentsMargins(0, 0, 0, 0);
            for (const Member& m : row.members) h->addWidget(m.widget);
            grid_->addLayout(h, r, 1);
        }
        ++r;
    }
}

void AutoUI::updateWidgets(TimeValue t) {
    // Reloads every bound control at time t, for example after the block changed outside this UI.
    for (Binding& b : bindings_) load(b, t);
}

// Does nothing without a block. The change is wrapped between beforeEdit and afterEdit and inside
// one hold, which is accepted as a single undo step named "Param change".
void AutoUI::edit(const std::function<void(IParamBlock2&)>& change) {
    IParamBlock2* b = block();
    if (!b) return;
    if (beforeEdit) beforeEdit();
    theHold.Begin();
    change(*b);
    theHold.Accept(QCoreApplication::translate("AutoUI", "Param change").toStdWString());
    if (afterEdit) afterEdit();
}

void AutoUI::load(Binding& b, TimeValue t) {
    IParamBlock2* block = this->block();
    QWidget* w = b.widget;
    if (!block || !w) return;
    // Blocking signals keeps loading from firing the slots set up in bind, which would otherwise
    // write the value back as a new undo step.
    const QSignalBlocker quiet(w);
    const ParamID id = b.id;
    const int type = b.type;
    // Combo boxes are tested first; the order of these casts decides which branch handles a
    // widget.
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (type == TYPE_INT) {
            const int v = block->GetInt(id, t);
            const int at = combo->findData(v);
            // The item whose data equals the value is chosen first. Otherwise the value is used as
            // an item index when below count. For example, with three items without data, 2
            // selects index 2 and 5 clears the selection.
            combo->setCurrentIndex(at >= 0 ? at : (v < combo->count() ? v : -1));
        } else {
            const QString v = Q(block->GetStr(id, t));
            // Matching tries item data, then item text. If neither matches, an editable combo
            // shows the raw string, and any other combo keeps its current item.
            int at = combo->findData(v);
            if (at < 0) at = combo->findText(v);
            if (at >= 0)
                combo->setCurrentIndex(at);
            else if (combo->isEditable())
                combo->setEditText(v);
        }
    } else if (auto* slider = qobject_cast<QtrelmSliderSpinner*>(w)) {
        slider->setValue(type == TYPE_INT ? block->GetInt(id, t) : block->GetFloat(id, t));
    } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
        spin->setValue(block->GetInt(id, t));
    } else if (auto* dspin = qobject_cast<QDoubleSpinBox*>(w)) {
        dspin->setValue(type == TYPE_INT ? block->GetInt(id, t) : block->GetFloat(id, t));
    } else if (auto* plain = qobject_cast<QSlider*>(w)) {
        // Float values are truncated to int for a plain slider.
        plain->setValue(type == TYPE_INT ? block->GetInt(id, t) : int(block->GetFloat(id, t)));
    } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
        check->setChecked(block->GetInt(id, t) != 0);
    } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
        line->setText(Q(block->GetStr(id, t)));
    } else if (auto* file = qobject_cast<QtrelmFilePicker*>(w)) {
        file->setPath(Q(block->GetStr(id, t)));
    } else if (auto* swatch = qobject_cast<QtrelmColorSwatch*>(w)) {
        const AColor c = block->GetAColor(id, t);
        // Components are clamped to 0..1 before being handed to the swatch, so a red of 1.5 shows
        // as 1.
        swatch->setColor(QColor::fromRgbF(std::clamp(c.r, 0.f, 1.f), std::clamp(c.g, 0.f, 1.f),
                                          std::clamp(c.b, 0.f, 1.f), std::clamp(c.a, 0.f, 1.f)));
    } else if (auto* multi = qobject_cast<QtrelmMultiSpinner*>(w)) {
        multi->setValues(ReadVector(*block, id, type, t));
    } else if (auto* button = qobject_cast<QtrelmMapButton*>(w)) {
        Texmap* map = block->GetTexmap(id, t);
        // Shows the map's name, or an empty name when no map is assigned.
        button->setMapName(map ? Q(map->GetName()) : QString());
    }
}

void AutoUI::bind(QWidget* w, const ParamDef& def) {
    // The binding is built before the table check, but tables return without being recorded.
    Binding b{w, def.ID, BaseType(def.type), {}};
    if (def.IsTab()) return; // tables have their own editors
    const ParamID id = def.ID;
    const int type = b.type;
    auto& cs = b.connections;
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // Integer parameters store the item data when present, else the item index. String
        // parameters skip the edit when the block already holds that string, so
        // currentIndexChanged and editingFinished firing for one change add only one undo step.
        auto apply = [this, combo, id, type] {
            if (type == TYPE_INT) {
                const QVariant data = combo->currentData();
                const int v = data.isValid() ? data.toInt() : combo->currentIndex();
                edit([&](IParamBlock2& p) { p.SetValue(id, 0, v); });
            } else {
                const std::wstring v = ComboText(combo).toStdWString();
                if (IParamBlock2* p = block(); p && p->GetStr(id) == v) return;
                edit([&](IParamBlock2& p) { p.SetValue(id, 0, MSTR(v)); });
            }
        };
        // Using the widget as context object ends the connection when the widget is deleted.
        cs.push_back(QObject::connect(combo, &QComboBox::currentIndexChanged, combo, apply));
        if (combo->isEditable() && combo->lineEdit())
            cs.push_back(
                QObject::connect(combo->lineEdit(), &QLineEdit::editingFinished, combo, apply));
    } else if (auto* slider = qobject_cast<QtrelmSliderSpinner*>(w)) {
        // A whole drag of the slider is one undo step.
        auto dragging = std::make_shared<bool>(false);
        // The dragging flag is shared by the press, release, destroyed and value slots. Pressing
        // opens a hold unless holding is suspended, in which case no step is opened.
        cs.push_back(
            QObject::connect(slider->slider(), &QSlider::sliderPressed, slider, [dragging] {
                if (theHold.IsSuspended()) return;
                theHold.Begin();
                *dragging = true;
            }));
        cs.push_back(
            QObject::connect(slider->slider(), &QSlider::sliderReleased, slider, [dragging] {
                // Only accepts a hold that the press handler opened.
                if (!*dragging) return;
                *dragging = false;
                theHold.Accept(
                    QCoreApplication::translate("AutoUI", "Param change").toStdWString());
            }));
        // A control deleted in mid-drag (the panel rebuilt) still closes the step.
        QObject::connect(slider, &QObject::destroyed, [dragging] {
            // This connection is not stored, so unbindAll does not remove it. It still runs when
            // the slider is destroyed.
            if (!*dragging) return;
            *dragging = false;
            theHold.Accept(QCoreApplication::translate("AutoUI", "Param change").toStdWString());
        });
        cs.push_back(QObject::connect(slider, &QtrelmSliderSpinner::valueChanged, slider,
                                      [this, id, type, dragging](double v) {
                                          auto set = [&](IParamBlock2& p) {
                                              if (type == TYPE_INT)
                                                  p.SetValue(id, 0, int(std::lround(v)));
                                              else
                                                  p.SetValue(id, 0, float(v));
                                          };
                                          // Outside a drag, for example when typing in the
                                          // spinner, each value is its own edit. During a drag,
                                          // values are written straight into the hold opened on
                                          // press, with the callbacks but no Begin or Accept per
                                          // value.
                                          if (!*dragging) return edit(set);
                                          IParamBlock2* p = block();
                                          if (!p) return;
                                          if (beforeEdit) beforeEdit();
                                          set(*p);
                                          if (afterEdit) afterEdit();
                                      }));
    } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
        cs.push_back(QObject::connect(spin, &QSpinBox::valueChanged, spin, [this, id](int v) {
            edit([&](IParamBlock2& p) { p.SetValue(id, 0, v); });
        }));
    } else if (auto* dspin = qobject_cast<QDoubleSpinBox*>(w)) {
        cs.push_back(QObject::connect(dspin, &QDoubleSpinBox::valueChanged, dspin,
                                      [this, id, type](double v) {
                                          edit([&](IParamBlock2& p) {
                                              // Integer parameters shown in a double spinner are
                                              // rounded half away from zero, so 2.5 stores 3.
                                              if (type == TYPE_INT)
                                                  p.SetValue(id, 0, int(std::lround(v)));
                                              else
                                                  p.SetValue(id, 0, float(v));
                                          });
                                      }));
    } else if (auto* plain = qobject_cast<QSlider*>(w)) {
        cs.push_back(
            QObject::connect(plain, &QSlider::valueChanged, plain, [this, id, type](int v) {
                edit([&](IParamBlock2& p) {
                    if (type == TYPE_INT)
                        p.SetValue(id, 0, v);
                    else
                        p.SetValue(id, 0, float(v));
                });
            }));
    } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
        cs.push_back(QObject::connect(check, &QCheckBox::toggled, check, [this, id](bool on) {
            // Booleans are stored as 1 or 0, matching load's nonzero test.
            edit([&](IParamBlock2& p) { p.SetValue(id, 0, on ? 1 : 0); });
        }));
    } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
        cs.push_back(QObject::connect(line, &QLineEdit::editingFinished, line, [this, line, id] {
            const std::wstring v = line->text().toStdWString();
            // editingFinished also fires on focus loss with unchanged text, so unchanged text is
            // skipped to avoid an empty undo step.
            if (IParamBlock2* p = block(); !p || p->GetStr(id) == v) return;
            edit([&](IParamBlock2& p) { p.SetValue(id, 0, MSTR(v)); });
        }));
    } else if (auto* file = qobject_cast<QtrelmFilePicker*>(w)) {
        cs.push_back(QObject::connect(
            file, &QtrelmFilePicker::pathChanged, file, [this, id](const QString& path) {
                const std::wstring v = path.toStdWString();
                edit([&](IParamBlock2& p) { p.SetValue(id, 0, MSTR(v)); });
            }));
    } else if (auto* swatch = qobject_cast<QtrelmColorSwatch*>(w)) {
        cs.push_back(QObject::connect(
            swatch, &QtrelmColorSwatch::colorChanged, swatch, [this, id](const QColor& c) {
                edit([&](IParamBlock2& p) {
                    p.SetValue(id, 0,
                               AColor(float(c.redF()), float(c.greenF()), float(c.blueF()),
                                      float(c.alphaF())));
                });
            }));
    } else if (auto* multi = qobject_cast<QtrelmMultiSpinner*>(w)) {
        cs.push_back(QObject::connect(
            multi, &QtrelmMultiSpinner::valuesChanged, multi, [this, multi, id, type] {
                // All components are rewritten together, even when only one changed.
                const auto v = multi->values();
                edit([&](IParamBlock2& p) { WriteVector(p, id, type, v); });
            }));
    } else if (!qobject_cast<QtrelmMapButton*>(w)) {
        // Unrecognized controls are not recorded, so updateWidgets leaves them alone.
        return; // a control the builder does not know binds itself
    }
    bindings_.push_back(std::move(b));
    // Newly bound controls show their values at time 0 right away.
    load(bindings_.back(), 0);
}

} // namespace TrelmSDK::UI
