// Editors for parameter blocks, built from the block descriptors.
#include <trelm/ui/param_block_panel.h>

#include <trelm/core/class_directory.h>
#include <trelm/core/hold.h>
#include <trelm/core/reference_maker.h>
#include <trelm/core/texmap.h>
#include <trelm/params/class_desc2.h>
#include <trelm/params/iparam_block2.h>
#include <trelm/ui/auto_ui.h>

#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>

#include <array>
#include <cfloat>

namespace TrelmSDK::UI {

namespace {

QString Q(const MSTR& s) {
    return QString::fromStdWString(s);
}

// Up to four float components of a vector or colour value.
int Components(int baseType) {
    // Any type without float components gives 0, and build then falls through to its later cases.
    switch (baseType) {
    case TYPE_POINT2:
        return 2;
    case TYPE_POINT3:
        return 3;
    case TYPE_POINT4:
    case TYPE_FRGBA:
        return 4;
    default:
        return 0;
    }
}

// The default branch covers TYPE_FRGBA; the unused trailing slots are zero.
std::array<float, 4> ReadComponents(IParamBlock2& b, ParamID id, int type) {
    switch (type) {
    case TYPE_POINT2: {
        const Point2 p = b.GetPoint2(id);
        return {p.x, p.y, 0, 0};
    }
    case TYPE_POINT3: {
        const Point3 p = b.GetPoint3(id);
        return {p.x, p.y, p.z, 0};
    }
    case TYPE_POINT4: {
        const Point4 p = b.GetPoint4(id);
        return {p.x, p.y, p.z, p.w};
    }
    default: {
        const AColor c = b.GetAColor(id);
        return {c.r, c.g, c.b, c.a};
    }
    }
}

// Values are written at time 0, and the slots beyond the type's size are ignored.
void WriteComponents(IParamBlock2& b, ParamID id, int type, const std::array<float, 4>& v) {
    switch (type) {
    case TYPE_POINT2:
        b.SetValue(id, 0, Point2(v[0], v[1]));
        break;
    case TYPE_POINT3:
        b.SetValue(id, 0, Point3(v[0], v[1], v[2]));
        break;
    case TYPE_POINT4:
        b.SetValue(id, 0, Point4(v[0], v[1], v[2], v[3]));
        break;
    default:
        b.SetValue(id, 0, AColor(v[0], v[1], v[2], v[3]));
        break;
    }
}

// The range comes from the definition when it has one, otherwise ±1e6; the value is set before the
// caller connects, so building the editor creates no undo step.
QDoubleSpinBox* FloatBox(const ParamDef& def, double value, QWidget* parent) {
    auto* box = new QDoubleSpinBox(parent);
    box->setDecimals(3);
    box->setSingleStep(0.1);
    box->setRange(def.has_range ? def.range_low : -1e6, def.has_range ? def.range_high : 1e6);
    box->setValue(value);
    box->setKeyboardTracking(false); // one change per entry, not per keystroke
    return box;
}

} // namespace

ParamBlockPanel::ParamBlockPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("paramBlockPanel");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(4, 4, 4, 4);
}

// The object is kept as a raw pointer and the editors are rebuilt immediately; a null object shows
// the placeholder.
void ParamBlockPanel::SetObject(Animatable* object, const QString& title) {
    object_ = object;
    title_ = title;
    build();
}

void ParamBlockPanel::Rebuild() {
    build();
}

// Null block entries are kept, so the comparison in RebuildIfBlocksChanged also notices a slot
// becoming empty.
std::vector<IParamBlock2*> ParamBlockPanel::blocksOf(Animatable* object) const {
    std::vector<IParamBlock2*> blocks;
    for (int i = 0; object && i < object->NumParamBlocks(); ++i)
        blocks.push_back(object->GetParamBlock(i));
    return blocks;
}

void ParamBlockPanel::RebuildIfBlocksChanged() {
    // Only the block pointers and their order are compared: new values in the same blocks cause no
    // rebuild.
    if (blocksOf(object_) != shownBlocks_) build();
}

// The order is: stop through beforeEdit, open the hold, change, accept under a name such as
// "Change Scale", then afterEdit; the rebuild is deferred, because build deletes the editor whose
// signal is still running.
void ParamBlockPanel::edit(const QString& name, const std::function<void()>& change) {
    if (beforeEdit) beforeEdit();
    theHold.Begin();
    change();
    theHold.Accept(name.toStdWString());
    if (afterEdit) afterEdit();
    // A change may replace a block (a new shader): rebuild once the editor's signal returned.
    QTimer::singleShot(0, this, [this] { build(); });
}

void ParamBlockPanel::build() {
    // Never called from a signal of the editors themselves (edits rebuild later), so the old
    // editors can go at once.
    delete content_;
    // The shown blocks are recorded for RebuildIfBlocksChanged; on the first call content_ is
    // null.
    shownBlocks_ = blocksOf(object_);
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    layout_->addWidget(content_);
    if (!object_) {
        column->addWidget(new QLabel(tr("Select a map or material in the scene tree."), content_));
        column->addStretch();
        return;
    }
    if (!title_.isEmpty()) {
        // The title is escaped so that names containing < or & show as text.
        auto* heading = new QLabel("<b>" + title_.toHtmlEscaped() + "</b>", content_);
        heading->setObjectName("panelTitle");
        column->addWidget(heading);
    }
    for (int bi = 0; bi < object_->NumParamBlocks(); ++bi) {
        IParamBlock2* block = object_->GetParamBlock(bi);
        if (!block) continue;
        // A block that is also a sub-animatable is titled by the owner's name for it.
        QString blockTitle = Q(block->GetDesc()->GetLocalName());
        // The last sub-animatable that matches this block and has a non-empty name supplies the
        // title.
        for (int s = 0; s < object_->NumSubs(); ++s)
            if (object_->SubAnim(s) == block && !object_->SubAnimName(s).empty())
                blockTitle = Q(object_->SubAnimName(s));
        // The class's own panel for the block, when it has one.
        auto* owner = dynamic_cast<ReferenceMaker*>(object_);
        // The class descriptor is looked up for every block; without a ReferenceMaker owner or a
        // ClassDesc2, the generic form is built.
        auto* cd = dynamic_cast<ClassDesc2*>(
            GetClassDirectory().FindClass(object_->SuperClassID(), object_->ClassID()));
        MSTR customTitle = blockTitle.toStdWString();
        if (QWidget* custom =
                owner && cd ? cd->CreateQtWidget(*owner, *block, customTitle) : nullptr) {
            // The frame is titled by customTitle as it stands after CreateQtWidget.
            auto* frame = new QGroupBox(Q(customTitle), content_);
            frame->setObjectName(Q(block->GetDesc()->InternalName()));
            auto* inside = new QVBoxLayout(frame);
            // Only QTrelmParamBlockWidget panels get the hooks, so their edits stop and restart
            // the render like the generic editors do.
            if (auto* blockPanel = qobject_cast<QTrelmParamBlockWidget*>(custom)) {
                blockPanel->beforeEdit = beforeEdit;
                blockPanel->afterEdit = afterEdit;
            }
            custom->setParent(frame);
            inside->addWidget(custom);
            column->addWidget(frame);
            continue;
        }
        auto* group = new QGroupBox(blockTitle, content_);
        group->setObjectName(Q(block->GetDesc()->InternalName()));
        auto* form = new QFormLayout(group);
        for (int i = 0; i < block->NumParams(); ++i) {
            const ParamDef& def = block->GetDesc()->GetParamDefByIndex(i);
            const ParamID id = def.ID;
            const QString name = Q(def.int_name);
            const QString label = Q(block->GetLocalName(id));
            // The undo step is named after the shown label, or after the internal name when the
            // label is empty.
            const QString step = tr("Change %1").arg(label.isEmpty() ? name : label);
            const int type = BaseType(def.type);
            const bool readOnly = (def.flags & P_READ_ONLY) != 0;
            QWidget* editor = nullptr;
            // Tabs and matrices are only summarized, for example "(3 value(s))".
            if (def.IsTab() || type == TYPE_MATRIX3) {
                editor = new QLabel(def.IsTab() ? tr("(%n value(s))", "", block->Count(id))
                                                : tr("(matrix)"),
                                    group);
            } else if (type == TYPE_TEXMAP) {
                // Sub-maps are shown by name only, "None" when empty.
                Texmap* map = block->GetTexmap(id);
                editor = new QLabel(map ? Q(map->GetName()) : tr("None"), group);
            } else if (type == TYPE_FLOAT || type == TYPE_WORLD) {
                auto* box = FloatBox(def, block->GetFloat(id), group);
                connect(box, &QDoubleSpinBox::valueChanged, this, [=, this](double v) {
                    edit(step, [&] { block->SetValue(id, 0, float(v)); });
                });
                editor = box;
            } else if (type == TYPE_INT) {
                auto* box = new QSpinBox(group);
                // The range bounds are truncated to int, so a range of 0.5 to 9.9 becomes 0 to 9.
                box->setRange(def.has_range ? int(def.range_low) : -1000000,
                              def.has_range ? int(def.range_high) : 1000000);
                box->setValue(block->GetInt(id));
                box->setKeyboardTracking(false);
                connect(box, &QSpinBox::valueChanged, this,
                        [=, this](int v) { edit(step, [&] { block->SetValue(id, 0, v); }); });
                editor = box;
            } else if (type == TYPE_BOOL) {
                auto* box = new QCheckBox(group);
                // Any non-zero value counts as checked.
                box->setChecked(block->GetInt(id) != 0);
                connect(box, &QCheckBox::toggled, this,
                        [=, this](bool v) { edit(step, [&] { block->SetValue(id, 0, v); }); });
                editor = box;
            } else if (type == TYPE_STRING && !readOnly &&
                       (block->GetStr(id).find(L'\n') != MSTR::npos ||
                        block->GetStr(id).size() > 60)) {
                // Long or multi-line text (such as shader code) is edited in a text box and
                // applied as a whole.
                auto* box = new QWidget(group);
                auto* v = new QVBoxLayout(box);
                v->setContentsMargins(0, 0, 0, 0);
                // Changes to the text are applied only through the Apply button, as a single undo
                // step.
                auto* text = new QPlainTextEdit(Q(block->GetStr(id)), box);
                text->setObjectName(name);
                text->setLineWrapMode(QPlainTextEdit::NoWrap);
                text->setMinimumHeight(120);
                auto* apply = new QPushButton(tr("Apply"), box);
                apply->setObjectName(name + "_apply");
                v->addWidget(text);
                v->addWidget(apply);
                connect(apply, &QPushButton::clicked, this, [=, this] {
                    const std::wstring value = text->toPlainText().toStdWString();
                    edit(step, [&] { block->SetValue(id, 0, MSTR(value)); });
                });
                form->addRow(label, box);
                // The text box is already named, so the shared naming and read-only handling below
                // are skipped.
                continue;
            } else if (type == TYPE_STRING || type == TYPE_FILENAME) {
                auto* line = new QLineEdit(Q(block->GetStr(id)), group);
                line->setReadOnly(readOnly);
                connect(line, &QLineEdit::editingFinished, this, [=, this] {
                    const std::wstring value = line->text().toStdWString();
                    // editingFinished also fires when the field merely loses focus, so unchanged
                    // text makes no undo step.
                    if (value == block->GetStr(id)) return;
                    edit(step, [&] { block->SetValue(id, 0, MSTR(value)); });
                });
                editor = line;
            } else if (int n = Components(type); n > 0) {
                auto* row = new QWidget(group);
                auto* h = new QHBoxLayout(row);
                h->setContentsMargins(0, 0, 0, 0);
                const auto values = ReadComponents(*block, id, type);
                for (int c = 0; c < n; ++c) {
                    auto* box = FloatBox(def, values[size_t(c)], row);
                    box->setObjectName(name + "_" + QString::number(c));
                    box->setEnabled(!readOnly);
                    h->addWidget(box);
                    connect(box, &QDoubleSpinBox::valueChanged, this, [=, this](double v) {
                        // The current value is re-read, so only this component changes: editing
                        // green from 0.4 to 0.5 in (0.2, 0.4, 0.6, 1) writes (0.2, 0.5, 0.6, 1).
                        auto now = ReadComponents(*block, id, type);
                        now[size_t(c)] = float(v);
                        edit(step, [&] { WriteComponents(*block, id, type, now); });
                    });
                }
                editor = row;
            } else {
                editor = new QLabel(tr("(not editable here)"), group);
            }
            // Names set earlier, such as those of the component boxes, are kept; an unnamed editor
            // gets the parameter's internal name.
            editor->setObjectName(editor->objectName().isEmpty() ? name : editor->objectName());
            // Read-only parameters keep their editors but disabled, so their values stay visible.
            if (readOnly) editor->setEnabled(false);
            form->addRow(label, editor);
        }
        column->addWidget(group);
    }
    column->addStretch();
}

} // namespace TrelmSDK::UI
