// The shader block's controls as its metadata asks for them.
#include "ui/osl_auto_ui.h"

#include "compile/compiled_shader_registry.h"
#include "map/file_parameter_browse.h"
#include "map/map_resources.h"
#include "map/osl_tex.h"
#include "ui/ramp_widget.h"
#include "ui/udim_pattern_dialog.h"

#include <trelm/core/action_manager.h>
#include <trelm/core/hold.h>
#include <trelm/core/main_thread.h>
#include <trelm/scene/color_pipeline.h>
#include <trelm/ui/qtrelm_widgets.h>

#include <QtCore/QRegularExpression>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>

#include <cctype>
#include <climits>
#include <string>

namespace {

QString Q(const MSTR& s) {
    return QString::fromStdWString(s);
}

// The leading decimal integer of text (0 when it does not start with one).
int LeadingInt(const QString& text) {
    // Digits after the value reaches 100000 are dropped, so long digit runs cannot overflow:
    // "120px" gives 120, "1234567" gives 123456, and "px120" or "-5" give 0.
    int i = 0, v = 0;
    while (i < text.size() && text[i].isDigit() && v < 100000) v = v * 10 + text[i++].digitValue();
    return v;
}

// A decimal 32-bit integer with optional leading blanks and sign; trailing text is ignored.
std::optional<int> ParseInt(const QString& text) {
    // The text is scanned as a std::string; each byte goes to std::isspace and std::isdigit as
    // unsigned char, so bytes above 127 are never passed as negative values.
    const std::string s = text.toStdString();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // A sign with no digit after it, blank text and empty text all give nullopt. Example: "
    // -42abc" skips the blank, reads the sign, stops at 'a' and gives -42.
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    long long v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        v = v * 10 + (s[i] - '0');
        // The cap is one past INT_MAX so that "-2147483648" survives until it is negated. A
        // positive 2147483648 passes this check and is refused by the range check below.
        if (v > 2147483648LL) return std::nullopt;
    }
    if (negative) v = -v;
    if (v < INT_MIN || v > INT_MAX) return std::nullopt;
    return int(v);
}

// The dialog opener is a function-local static. It starts as a forwarder to OpenUdimPatternDialog,
// and SetUdimDialogOpener assigns over it. Click handlers call Opener() at click time, so buttons
// built before a replacement also use the new opener.
UdimDialogOpener& Opener() {
    static UdimDialogOpener opener = [](QWidget* parent, IParamBlock2& block,
                                        const QString& param) {
        OpenUdimPatternDialog(parent, block, param);
    };
    return opener;
}

// Runs a helper script on the main thread as one undo step.
class OSLScriptRunner : public TrelmSDK::MainThreadTask {
public:
    explicit OSLScriptRunner(QString script) : script_(std::move(script)) {}
    void Execute() override {
        // While the hold is restoring or redoing, no undo step is begun or accepted around the
        // script.
        const bool record = !theHold.RestoreOrRedoing();
        if (record) theHold.Begin();
        // The action text is called as a member of OSLHelpers: "foo()" runs "OSLHelpers.foo()".
        TrelmSDK::ExecuteTRELMScriptScript(("OSLHelpers." + script_).toStdWString(), true);
        if (record) theHold.Accept(MapString(kResUndoActionScript));
    }

private:
    QString script_;
};

} // namespace

std::optional<std::vector<std::pair<QString, QString>>> ParseOptionPairs(const QString& options,
                                                                         bool integerValues) {
    // Each match is a label up to a colon and a value up to the next bar; text that fits neither
    // is skipped. With integer values, "Low:0|High: 2" gives (Low, 0) and (High, 2), each value
    // rewritten from the parsed number.
    static const QRegularExpression pair("([^:]+):([^\\|]+)\\|?");
    std::vector<std::pair<QString, QString>> out;
    for (auto it = pair.globalMatch(options); it.hasNext();) {
        const auto m = it.next();
        QString value = m.captured(2);
        if (integerValues) {
            const auto v = ParseInt(value);
            // A single bad integer discards every pair, so the caller never sees a partial list.
            if (!v) return std::nullopt;
            value = QString::number(*v);
        }
        out.emplace_back(m.captured(1), value);
    }
    // Options with no pair at all, empty text included, give an empty list rather than nullopt.
    return out;
}

ActionScript ParseActionScript(const QString& actionID) {
    QString script = actionID;
    // Single quotes become double quotes, so "loadUDIM('diffuse')" becomes
    // "loadUDIM(\"diffuse\")".
    script.replace('\'', '"');
    if (script.startsWith("loadUDIM")) {
        static const QRegularExpression nonWord("\\W+");
        // Splitting on runs of non-word characters gives ["loadUDIM", "diffuse"] here. Any other
        // count, such as no name or extra arguments, gives the default kind None.
        const QStringList parts = script.split(nonWord, Qt::SkipEmptyParts);
        if (parts.size() == 2) return {ActionScript::Udim, parts[1]};
        return {};
    }
    // Every other actionID, the empty one included, becomes a script.
    return {ActionScript::Script, script};
}

void SetUdimDialogOpener(UdimDialogOpener opener) {
    Opener() = std::move(opener);
}

void PostActionScript(const QString& script) {
    // The runner is handed to the task manager as a unique_ptr; Execute runs later on the main
    // thread.
    TrelmSDK::MainThreadTaskManager::Instance().Post(std::make_unique<OSLScriptRunner>(script));
}

OSLAutoUI::OSLAutoUI() : AutoUI(12) {}

std::shared_ptr<const OSOInfo> OSLAutoUI::description() const {
    // Key 0 means no shader. The registry is asked on every call, and nothing is kept here.
    if (!key_) return nullptr;
    return CompiledShaderRegistry::Instance().Description(key_);
}

QString OSLAutoUI::meta(const OSOInfo& info, size_t k, const char* item) const {
    // An out-of-range k, a parameter without metadata and a missing item all give an empty string,
    // which callers treat as absent. Metadata is keyed by the parameter's UTF-8 name.
    if (k >= info.names.size()) return QString();
    const auto p = info.metadata.find(TrelmSDK::ToUTF8(info.names[k]));
    if (p == info.metadata.end()) return QString();
    const auto v = p->second.find(item);
    return v == p->second.end() ? QString() : QString::fromStdString(v->second);
}

QString OSLAutoUI::displayName(const ParamDef& def) {
    const auto info = description();
    // Labels are indexed by the ParamID itself; an ID past the label list falls back to the base
    // builder's name.
    if (info && def.ID >= 0 && size_t(def.ID) < info->labels.size())
        return Q(info->labels[size_t(def.ID)]);
    return AutoUI::displayName(def);
}

QString OSLAutoUI::paramPackName(const ParamDef& def) {
    const auto info = description();
    if (!info || info->names.empty()) return AutoUI::paramPackName(def);
    // Only an explicit sub-texture flag counts: the host adds the same flag to every parameter
    // with a slot number, and the shader's map inputs are meant to share their input's row.
    if ((def.flags & TrelmSDK::P_SUBTEX) && def.sub_texmap < 0) return QString();
    // The parameter IDs cover the n OSL parameters twice, and both p and p + n fold to k = p % n.
    // With n = 3, ID 1 gives "group|2" and ID 4 gives "group|3", so both carry the group of
    // parameter 1.
    const size_t n = info->names.size() / 2;
    const size_t p = size_t(def.ID);
    const size_t k = p % n;
    QString group = meta(*info, k, "packName");
    // The packName metadata wins; otherwise the label of parameter k names the group.
    if (group.isEmpty()) group = Q(info->labels[k]);
    return group + "|" + QString::number(2 * k + (p >= n ? 1 : 0));
}

QString OSLAutoUI::paramToolTip(const ParamDef& def) {
    const auto info = description();
    if (!info || info->names.empty()) return Q(def.int_name);
    // The same folding is used here, so both IDs of one OSL parameter show the same tooltip.
    const size_t k = size_t(def.ID) % (info->names.size() / 2);
    const QString name = Q(info->names[k]);
    const QString help = meta(*info, k, "help");
    return help.isEmpty() ? name : "<b>" + name + "</b>: " + help;
}

QComboBox* OSLAutoUI::ensureCombo(QWidget*& w, const ParamDef& def, int width, QWidget* parent,
                                  bool existing) {
    // An existing combo box is returned untouched: no width, name or tooltip is set.
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo;
    // A custom-layout control is replaced inside its own parent; a freshly built default gets the
    // parent passed in.
    QWidget* host = existing && w->parentWidget() ? w->parentWidget() : parent;
    auto* combo = new QComboBox(host);
    if (width > 0) combo->setMaximumWidth(int(width * TrelmSDK::UI::UIScaleFactor()));
    combo->setObjectName(Q(def.int_name));
    combo->setToolTip(paramToolTip(def));
    // replaceWidget returns the layout item that held w, and that item is deleted. Then w itself
    // is deleted, and the caller's pointer is redirected to the combo.
    if (existing && host->layout()) delete host->layout()->replaceWidget(w, combo);
    delete w;
    w = combo;
    return combo;
}

void OSLAutoUI::addColorSpaces(QComboBox* combo) const {
    // "auto" comes first with data "auto", and "Raw" is stored with empty data. Pipeline spaces
    // with either name, in any case, are skipped so each appears once.
    combo->addItem("auto", QString("auto"));
    combo->addItem("Raw", QString(""));
    for (const std::string& space : TrelmSDK::ColorPipelineManager::ColorSpaces()) {
        const QString name = QString::fromStdString(space);
        if (name.compare("auto", Qt::CaseInsensitive) == 0 ||
            name.compare("Raw", Qt::CaseInsensitive) == 0)
            continue;
        combo->addItem(name, name);
    }
}

QWidget* OSLAutoUI::createParamUI(const ParamDef& def, int flavour, QWidget* parent) {
    // 1-3: a named parameter, a control of the custom layout, the builder's default.
    if (def.int_name.empty()) return nullptr;
    const QString name = Q(def.int_name);
    // A widget with the parameter's name under the root belongs to the custom layout. It is kept,
    // and the builder's default is discarded.
    QWidget* existing = root_ ? root_->findChild<QWidget*>(name) : nullptr;
    // The default control is always built, even when it is thrown away below.
    QWidget* w = AutoUI::createParamUI(def, flavour, parent);
    // 4
    if (!key_) {
        // Without a shader key, a layout control stays and is bound by name, so the default is
        // deleted and nothing is returned.
        if (!existing) return w;
        delete w;
        return nullptr;
    }
    const auto info = description();
    if (!info || info->names.empty()) return w;
    // 5
    const size_t n = info->names.size() / 2;
    const size_t p = size_t(def.ID);
    const size_t k = p % n;
    // Only IDs in the first half (p < n) read widgetWidth; their paired IDs get no width.
    const int width = p < n ? LeadingInt(meta(*info, k, "widgetWidth")) : 0;
    const QString kind = meta(*info, k, "widget");
    // 6: a ramp takes the parameter.
    if (kind == "trelm:ramp0" && p < n) {
        // The shader block is used while it is still alive; otherwise the builder's own block is
        // used.
        IParamBlock2* block = shaderBlock_.Get() ? shaderBlock_.Get() : this->block();
        auto* ramp = new RampWidget(holder_, block, name, key_, parent);
        ramp->setObjectName(name);
        ramp->setToolTip(paramToolTip(def));
        ramp->beforeEdit = beforeEdit;
        ramp->afterEdit = afterEdit;
        delete w;
        // A layout control is swapped for the ramp in its layout and destroyed. Returning nullptr
        // leaves the ramp in the control's place.
        if (existing) {
            QWidget* host = existing->parentWidget();
            ramp->setParent(host);
            if (host && host->layout()) delete host->layout()->replaceWidget(existing, ramp);
            delete existing;
            return nullptr;
        }
        // Without a layout control, the ramp goes through the later steps as the new control.
        w = ramp;
    }
    // 7-9
    if (existing && existing->toolTip().isEmpty()) existing->setToolTip(paramToolTip(def));
    // A "null" widget hides the parameter: the default is deleted and nothing is returned. A
    // layout control is left where it is.
    if (kind == "null") {
        delete w;
        return nullptr;
    }
    // From here on, w is the layout control when there is one, so later steps change that control.
    if (existing) {
        delete w;
        w = existing;
    }
    // 10-11
    if (width > 0) w->setMaximumWidth(int(width * TrelmSDK::UI::UIScaleFactor()));
    if (auto* multi = qobject_cast<TrelmSDK::QtrelmMultiSpinner*>(w)) multi->setVisibleDigits(3);
    const int type = TrelmSDK::BaseType(def.type);
    const bool isTable = def.IsTab();
    // 12: integer choices.
    if (type == TrelmSDK::TYPE_INT && !isTable && def.ctrl_type == TrelmSDK::TYPE_INT_COMBOBOX) {
        const auto pairs = ParseOptionPairs(meta(*info, k, "options"), true);
        if (!pairs) {
            // With a bad option list only the default is deleted; a layout control survives.
            if (!existing) delete w;
            return nullptr;
        }
        // An empty option list leaves the control as it was built.
        if (!pairs->empty()) {
            QComboBox* combo = ensureCombo(w, def, width, parent, existing != nullptr);
            combo->clear();
            combo->setEditable(false);
            // Item data is the value as an int: "Low:0" adds "Low" with 0.
            for (const auto& [label, value] : *pairs) combo->addItem(label, value.toInt());
        }
    }
    // 13: string controls.
    if ((type == TrelmSDK::TYPE_STRING || type == TrelmSDK::TYPE_FILENAME) && !isTable) {
        if (kind == "trelm:actionButton") {
            auto* button = qobject_cast<QPushButton*>(w);
            // Colour swatches and map buttons do not count as plain push buttons here. They, and
            // any control that is not a button, are replaced by a button labelled with the display
            // name.
            if (!button || qobject_cast<TrelmSDK::UI::QtrelmColorSwatch*>(w) ||
                qobject_cast<TrelmSDK::UI::QtrelmMapButton*>(w)) {
                QWidget* host = existing && w->parentWidget() ? w->parentWidget() : parent;
                button = new QPushButton(displayName(def), host);
                if (width > 0) button->setMaximumWidth(int(width * TrelmSDK::UI::UIScaleFactor()));
                button->setObjectName(name);
                button->setToolTip(paramToolTip(def));
                if (existing && host->layout()) delete host->layout()->replaceWidget(w, button);
                delete w;
                w = button;
            }
            // The actionID is parsed once when the control is built; each click uses that copy.
            const ActionScript action = ParseActionScript(meta(*info, k, "actionID"));
            QPointer<QPushButton> self(button);
            TrelmSDK::WeakRef<IParamBlock2> block(shaderBlock_.Get() ? shaderBlock_.Get()
                                                                     : this->block());
            // The button is the connection's context, so the connection ends with it. The block is
            // held weakly, so a UDIM click after the block is gone opens nothing, and a None
            // action does nothing.
            QObject::connect(button, &QPushButton::clicked, button, [action, self, block] {
                if (action.kind == ActionScript::Udim) {
                    if (IParamBlock2* b = block.Get()) Opener()(self, *b, action.text);
                } else if (action.kind == ActionScript::Script) {
                    PostActionScript(action.text);
                }
            });
        } else if (kind == "mapper") {
            QComboBox* combo = ensureCombo(w, def, width, parent, existing != nullptr);
            combo->clear();
            combo->setEditable(false);
            // Mapper values stay strings as item data, unlike the integer combos.
            if (const auto pairs = ParseOptionPairs(meta(*info, k, "options"), false))
                for (const auto& [label, value] : *pairs) combo->addItem(label, value);
        } else if (kind == "popup") {
            QComboBox* combo = ensureCombo(w, def, width, parent, existing != nullptr);
            combo->clear();
            // A missing or non-numeric "editable" item counts as 0.
            const bool editable = ParseInt(meta(*info, k, "editable")).value_or(0) != 0;
            combo->setEditable(editable);
            // With NoInsert, typed text sets the value but adds no item.
            if (editable) combo->setInsertPolicy(QComboBox::NoInsert);
            static const QRegularExpression bar("\\|");
            // Popup items carry no data. Empty options still give one empty item, because
            // splitting empty text yields one empty piece.
            for (const QString& piece : meta(*info, k, "options").split(bar)) combo->addItem(piece);
        } else if (kind == "colorspace") {
            QComboBox* combo = ensureCombo(w, def, width, parent, existing != nullptr);
            combo->clear();
            // This combo is editable, so a name outside the list can be typed.
            combo->setEditable(true);
            combo->setInsertPolicy(QComboBox::NoInsert);
            addColorSpaces(combo);
        } else if (meta(*info, k, "colorSpace") == "1") {
            QComboBox* combo = ensureCombo(w, def, width, parent, existing != nullptr);
            combo->clear();
            combo->setEditable(false);
            addColorSpaces(combo);
        }
    }
    // A file input's browse button offers the image formats and starts at the current file.
    // (A control of the custom layout may have been replaced above: look it up again.)
    auto* picker = existing
                       ? (root_ ? root_->findChild<TrelmSDK::UI::QtrelmFilePicker*>(name) : nullptr)
                       : qobject_cast<TrelmSDK::UI::QtrelmFilePicker*>(w);
    // The handler holds the block weakly and the picker through a QPointer. It does nothing unless
    // the block's owner is an OSLTex. beforeEdit and afterEdit wrap the browse, and afterEdit runs
    // even when no file was chosen.
    if (picker && type == TrelmSDK::TYPE_FILENAME && !isTable) {
        TrelmSDK::WeakRef<IParamBlock2> block(shaderBlock_.Get() ? shaderBlock_.Get()
                                                                 : this->block());
        const TrelmSDK::ParamID id = def.ID;
        QPointer<TrelmSDK::UI::QtrelmFilePicker> self(picker);
        picker->setBrowseHandler([before = beforeEdit, after = afterEdit, block, id, self] {
            IParamBlock2* b = block.Get();
            auto* map = b ? dynamic_cast<OSLTex*>(b->GetOwner()) : nullptr;
            if (!map) return;
            if (before) before();
            const bool chosen = BrowseFileParameter(*map, id);
            // The picker shows the block's new string only when a file was chosen and the picker
            // still exists.
            if (chosen && self) self->setPath(QString::fromStdWString(b->GetStr(id)));
            if (after) after();
        });
    }
    // 14: a control of the custom layout is bound by its name.
    return existing ? nullptr : w;
}
