// OSLAutoUI: the automatic parameter UI for a Tessel Map's shader block. Shader metadata decides
// each control's label, row, tooltip and kind (combo boxes, action buttons, colour spaces,
// ramps, hidden inputs).
#pragma once

#include "compile/oso_info.h"
#include "compile/source_key.h"

#include <trelm/core/weak_reference.h>
#include <trelm/ui/auto_ui.h>

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QComboBox;

class OSLAutoUI : public TrelmSDK::UI::AutoUI {
public:
    OSLAutoUI();

    void setShaderKey(SourceKey key) { key_ = key; }
    SourceKey shaderKey() const { return key_; }
    void setShaderBlock(IParamBlock2* block) {
        shaderBlock_ = TrelmSDK::WeakRef<IParamBlock2>(block);
    }
    // The object holding the shader block (the map); ramps keep the block through it.
    void setBlockHolder(TrelmSDK::ReferenceMaker* holder) { holder_ = holder; }
    void setRootWidget(QWidget* root) {
        root_ = root;
        setBindingRoot(root);
    }

    QString displayName(const ParamDef& def) override;
    QString paramPackName(const ParamDef& def) override;
    QString paramToolTip(const ParamDef& def) override;
    QWidget* createParamUI(const ParamDef& def, int flavour, QWidget* parent) override;

    // The description recorded for the shader key (none without one).
    std::shared_ptr<const OSOInfo> description() const;

private:
    // Metadata item of OSL parameter k ("" when absent).
    QString meta(const OSOInfo& info, size_t k, const char* item) const;
    // Makes sure w is a combo box; a different control is replaced (in its layout too).
    QComboBox* ensureCombo(QWidget*& w, const ParamDef& def, int width, QWidget* parent,
                           bool existing);
    void addColorSpaces(QComboBox* combo) const;

    SourceKey key_ = 0;
    TrelmSDK::WeakRef<IParamBlock2> shaderBlock_;
    TrelmSDK::ReferenceMaker* holder_ = nullptr;
    QPointer<QWidget> root_;
};

// "Label:value|Label:value" pairs of an "options" text. With integer values, a value that is not
// a 32-bit decimal integer makes the result empty (nullopt).
std::optional<std::vector<std::pair<QString, QString>>> ParseOptionPairs(const QString& options,
                                                                         bool integerValues);

// What an action button's click does, from its "actionID": open the UDIM dialog for a file
// parameter, run a helper script, or nothing.
struct ActionScript {
    enum Kind { None, Udim, Script } kind = None;
    QString text; // the file parameter's name, or the script
};
ActionScript ParseActionScript(const QString& actionID);

// Opens the UDIM pattern dialog for a file parameter of block; tests replace it.
using UdimDialogOpener =
    std::function<void(QWidget* parent, IParamBlock2& block, const QString& param)>;
void SetUdimDialogOpener(UdimDialogOpener opener);
// Runs an action script later on the main thread, as one undo step.
void PostActionScript(const QString& script);
