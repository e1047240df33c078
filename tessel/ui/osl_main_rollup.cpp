// The main rollup: form, refresh, link toggle, loading, presets and help.
#include "ui/osl_main_rollup.h"

#include "compile/compiled_shader_registry.h"
#include "map/map_resources.h"
#include "map/osl_tex.h"
#include "map/osl_tex_class_desc.h"
#include "ui/map_panels.h"
#include "ui/osl_popup_editor.h"
#include "ui/shader_file_dialogs.h"

#include <trelm/core/file_resolution.h>
#include <trelm/core/hold.h>
#include <trelm/ui/host_ui.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Converts a host MSTR to a QString through fromStdWString.
QString Q(const MSTR& s) {
    return QString::fromStdWString(s);
}

// Translates text under the "OSLMainRollup" context, so translation files must use that context
// for these strings.
QString Tr(const char* text) {
    return QCoreApplication::translate("OSLMainRollup", text);
}

// The last component of a stored path, whichever separator it uses.
QString FileNameOf(const QString& path) {
    // lastIndexOf returns -1 when a separator is absent, so the larger index is the last separator
    // of either kind. With no separator, cut + 1 is 0 and the whole path is returned. For example,
    // "C:\a/b\c.osl" gives a cut of 6 and returns "c.osl".
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf('\\'));
    return path.mid(cut + 1);
}

// An empty path returns an empty string without calling the resolution manager. Otherwise the
// result is whatever `full` holds after GetFullFilePath, converted back to a QString.
QString Resolve(const QString& path) {
    if (path.isEmpty()) return {};
    MSTR full = path.toStdWString();
    TrelmSDK::IFileResolutionManager::GetInstance()->GetFullFilePath(full,
                                                                     TrelmSDK::AssetType::Other);
    return Q(full);
}

// Looks up the metadata group stored under the empty key, then `item` within it. A null info, a
// missing group or a missing item all yield an empty string, so callers can treat empty as absent.
std::string ShaderMetadata(const OSOInfo* info, const char* item) {
    if (!info) return {};
    const auto shader = info->metadata.find("");
    if (shader == info->metadata.end()) return {};
    const auto it = shader->second.find(item);
    return it == shader->second.end() ? std::string() : it->second;
}

} // namespace

// The object names given below must match the on_<name>_<signal> slots, because connectSlotsByName
// wires the buttons and the combo box by those names. Renaming a widget silently disconnects its
// handler.
OSLMainRollup::OSLMainRollup(OSLTex& map, IParamBlock2& fixedBlock, QWidget* parent)
    : QTrelmParamBlockWidget(map, fixedBlock, parent), map_(&map) {
    // The minimum width, the minimum path width and the help margin are multiplied by the UI
    // scale. The initial resize and the spacings are not.
    const double scale = TrelmSDK::GetUIScaleFactor();
    setObjectName(QStringLiteral("OSLMainRollup"));
    resize(399, 181);
    setMinimumWidth(int(320 * scale));

    auto* vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    vertical->setSpacing(3);
    vertical->setContentsMargins(3, 3, 3, 3);
    auto* horizontal = new QHBoxLayout();
    horizontal->setObjectName(QStringLiteral("horizontalLayout"));
    horizontal->setSpacing(3);
    auto* pathRow = new QHBoxLayout();
    pathRow->setObjectName(QStringLiteral("horizontalLayout_5"));
    pathRow->setSpacing(0);
    pathdisplay_ = new QPushButton(this);
    pathdisplay_->setObjectName(QStringLiteral("pathdisplay"));
    // A long file name with its state must not widen the panel past its dock.
    pathdisplay_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    pathdisplay_->setMinimumWidth(int(120 * scale));
    linkbutton_ = new QToolButton(this);
    linkbutton_->setObjectName(QStringLiteral("linkbutton"));
    linkbutton_->setCheckable(true);
    linkbutton_->setAutoRaise(false);
    pathRow->addWidget(pathdisplay_);
    pathRow->addWidget(linkbutton_);
    horizontal->addLayout(pathRow);
    editbutton_ = new QToolButton(this);
    editbutton_->setObjectName(QStringLiteral("editbutton"));
    editbutton_->setAutoRaise(false);
    horizontal->addWidget(editbutton_);
    vertical->addLayout(horizontal);

    helpbox_ = new QLabel(this);
    helpbox_->setObjectName(QStringLiteral("helpbox"));
    helpbox_->setFrameShape(QFrame::Box);
    helpbox_->setFrameShadow(QFrame::Plain);
    helpbox_->setLineWidth(1);
    helpbox_->setAlignment(Qt::AlignCenter);
    helpbox_->setWordWrap(true);
    helpbox_->setOpenExternalLinks(true);
    helpbox_->setMargin(int(4 * scale));
    vertical->addWidget(helpbox_);
    // Stretch index 1 is the help label, since index 0 is the button row. The label therefore
    // takes any extra height.
    vertical->setStretch(1, 1);

    presetGroup_ = new QGroupBox(Tr("Presets"), this);
    presetGroup_->setObjectName(QStringLiteral("preset_group"));
    auto* presetRow = new QHBoxLayout(presetGroup_);
    presetRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    presetRow->setSpacing(6);
    presetRow->setContentsMargins(3, 3, 3, 4);
    preset_ = new QComboBox(presetGroup_);
    preset_->setObjectName(QStringLiteral("preset"));
    presetRow->addWidget(preset_);
    vertical->addWidget(presetGroup_);

    // This must run after every named child exists. Update(false) then fills the labels, icons and
    // presets from the parameter block.
    QMetaObject::connectSlotsByName(this);
    Update(false);
}

// Returns null once Owner() is null. Every handler below checks this and does nothing, so no
// handler touches the map after that.
OSLTex* OSLMainRollup::map() const {
    return Owner() ? map_ : nullptr;
}

// The help, version, label and URL come from the compiled description looked up by the source key
// of the stored code. If there is no description, all four are empty, and the label falls back to
// the shader name.
void OSLMainRollup::updateHelpText() {
    OSLTex* map = this->map();
    if (!map) return;
    const std::string code = TrelmSDK::ToUTF8(map->FixedBlock()->GetStr(kOSLCode, 0));
    CompiledShaderRegistry& registry = CompiledShaderRegistry::Instance();
    const auto info = registry.Description(registry.SourceKeyOf(code));
    QString help = QString::fromStdString(ShaderMetadata(info.get(), "help"));
    const QString version = QString::fromStdString(ShaderMetadata(info.get(), "version"));
    QString label = QString::fromStdString(ShaderMetadata(info.get(), "label"));
    const QString url = QString::fromStdString(ShaderMetadata(info.get(), "URL"));
    if (label.isEmpty()) label = Q(map->GetShaderName());
    // Line breaks are written as "\\n" in the shader's metadata; the description keeps the text
    // as the compiler unescaped it, where that is a backslash and an "n".
    help.replace(QStringLiteral("\\\\n"), QStringLiteral("<br/>"));
    help.replace(QStringLiteral("\\n"), QStringLiteral("<br/>"));
    if (!url.isEmpty())
        help += QStringLiteral(" <a href=\"") + url + QStringLiteral("\">(") +
                Q(MapString(kResHelpLink)) + QStringLiteral(")</a>");
    helpbox_->setTextFormat(Qt::RichText);
    helpbox_->setText(help);
    helpbox_->setOpenExternalLinks(true);
    helpbox_->setToolTip(version.isEmpty() ? label : label + QStringLiteral(" v") + version);
}

// Precondition: map() is non-null, because the parameter block is read without a check. Update is
// the only caller shown, and it returns early when map() is null. If the preset file cannot be
// read, the whole group is hidden.
void OSLMainRollup::updatePresets(const QString& oslPath) {
    if (!ReadPresetFile(PresetFilePath(oslPath), presets_)) {
        presetGroup_->hide();
        return;
    }
    // While the flag is set, the currentIndexChanged signals raised by clear, addItem and
    // setCurrentIndex are ignored by the slot, so refilling the box never applies a preset.
    fillingPresets_ = true;
    presetGroup_->show();
    preset_->clear();
    for (int row = 0; row < presets_.rows.size(); ++row)
        preset_->addItem(presets_.DisplayName(row));
    const QString name = Q(map()->FixedBlock()->GetStr(kOSLPresetName, 0));
    if (name.isEmpty()) {
        preset_->setPlaceholderText(Tr("<pick preset>"));
        preset_->setCurrentIndex(-1);
    } else {
        // If the stored name is not among the presets, findText returns -1. The box then shows no
        // item, and the placeholder shows the stored name.
        preset_->setPlaceholderText(name);
        preset_->setCurrentIndex(
            preset_->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
    fillingPresets_ = false;
}

void OSLMainRollup::Update(bool modeToggled) {
    OSLTex* map = this->map();
    if (!map) return;
    IParamBlock2* block = map->FixedBlock();
    updateHelpText();
    const QString code = Q(block->GetStr(kOSLCode, 0));
    // Editing is disabled when the stored code starts with the text "OpenShadingLanguage 1.00".
    editbutton_->setEnabled(!code.startsWith(QStringLiteral("OpenShadingLanguage 1.00")));
    const bool linked = block->GetInt(kOSLAutoUpdate, 0) != 0;
    const QString path = Q(block->GetStr(kOSLPath, 0));
    linkbutton_->setEnabled(!path.isEmpty());

    const QString resolved = Resolve(path);
    // Both flags are reset before the file is read. The file counts as found only if it opens for
    // reading, and it differs when its UTF-8 text is not equal to the stored code. The click
    // handlers rely on these two flags after calling Update.
    fileFound_ = fileDiffers_ = false;
    if (!resolved.isEmpty()) {
        QFile file(resolved);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            fileFound_ = true;
            fileDiffers_ = QString::fromUtf8(bytes) != code;
        }
    }
    updatePresets(path);

    QFont font = pathdisplay_->font();
    // The font marks the link state. Linked to an existing file shows bold, linked to a missing
    // file shows italic, and unlinked shows plain.
    font.setBold(linked && fileFound_);
    font.setItalic(linked && !fileFound_);
    pathdisplay_->setFont(font);

    const QString name = FileNameOf(path);
    const QString unlinkedTip =
        Tr("The Tessel Map is unlinked, and is not associated with a file.\nThe OSL source code "
           "is now hosted here, inside this Tessel Map.\n\nRe-linking the link will reconnect "
           "the Tessel Map to a be\nsourced from a file again.");
    // There are four cases, in this order: unlinked with no path, unlinked with a path, linked
    // with the file missing, and linked with the file found. Only the last case shows the resolved
    // path. The missing case shows the stored path.
    if (!linked && path.isEmpty()) {
        pathdisplay_->setText(Tr(". . . . ."));
        pathdisplay_->setToolTip(
            Tr("No file. The code is stored inside this Tessel Map.\nClick here to load an OSL "
               "file from disk, or click the Edit button to type in your own OSL code."));
    } else if (!linked) {
        pathdisplay_->setText(name + QLatin1Char(' ') +
                              (fileDiffers_ ? Tr("(modified - stored in scene)")
                                            : Tr("(unlinked - stored in scene)")));
        pathdisplay_->setToolTip(unlinkedTip);
    } else if (!fileFound_) {
        pathdisplay_->setText(name + QLatin1Char(' ') + Tr("(missing - cached in scene)"));
        pathdisplay_->setToolTip(
            Tr("Full path: %1.\n\nThis path is currently MISSING, but the shader is cached in the "
               "scene and will be used for rendering.\nAs soon as that path becomes valid again, "
               "the use of the code in the file will resume.")
                .arg(path));
    } else {
        pathdisplay_->setText(name);
        pathdisplay_->setToolTip(
            Tr("Linked to file %1\n\nClick the button to load other OSL files.\n\nUnlink the "
               "link button and use the \"Edit\" button (pen icon) to allow local modification "
               "of the OSL code.")
                .arg(resolved));
    }

    linkbutton_->setIcon(TrelmSDK::GetMultiResIcon(
        linked ? QStringLiteral("MainUI/Link") : QStringLiteral("MaterialEditor/OSLUnlink")));
    linkbutton_->setToolTip(
        Tr("Click this button to toggle between the states of the OSL source being\nlinked to a "
           "file, or keeping the OSL source embedded inside this Tessel Map"));
    // Setting the check state from the parameter undoes the toggle Qt applies on click. This is
    // why the link handler calls Update before returning on Cancel.
    linkbutton_->setChecked(linked);
    editbutton_->setIcon(TrelmSDK::GetMultiResIcon(linked ? QStringLiteral("Common/Zoom")
                                                          : QStringLiteral("Common/Edit")));
    editbutton_->setToolTip(
        linked ? Tr("View the OSL source code for this Tessel Map in Read Only mode.\nClick the "
                    "link button to to unlink from the file, to allow editing.")
               : Tr("Edit the OSL source code stored inside this Tessel Map."));

    // Passes modeToggled to an open editor; only the link toggle passes true.
    if (OSLPopupEditor* editor = EditorOf(*map)) editor->Refresh(modeToggled);
}

// Update runs first so that fileFound_ and fileDiffers_ describe the file as it is now. A warning
// appears only when the code's source key differs from the map's default key and the file is
// missing or different. Yes proceeds, Cancel stops, and Save proceeds only if the save dialog
// reports success.
void OSLMainRollup::on_pathdisplay_clicked() {
    Update(false);
    OSLTex* map = this->map();
    if (!map) return;
    const std::string code = TrelmSDK::ToUTF8(map->FixedBlock()->GetStr(kOSLCode, 0));
    const bool edited = CompiledShaderRegistry::SourceKeyOf(code) != map->DefaultKey();
    if (edited && (!fileFound_ || fileDiffers_)) {
        const auto answer = Prompts().warn(
            Q(MapString(kResClassName)),
            Tr("You are loading an OSL file, but it seems as if you have done local edits in code "
               "in this Tessel Map.\nAll those edits will now be lost\n\nDo you want to proceed "
               "with loading, or save the changes first?"),
            QMessageBox::Save | QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel) return;
        if (answer == QMessageBox::Save && !SaveShaderFileDialog(*map)) return;
    }
    LoadShaderFileDialog(*map);
    Update(false);
}

// Each click closes the editor if it is open and opens it if not.
void OSLMainRollup::on_editbutton_clicked() {
    OSLTex* map = this->map();
    if (!map) return;
    if (EditorOf(*map))
        CloseEditor(*map);
    else
        OpenEditor(*map);
}

void OSLMainRollup::on_linkbutton_clicked() {
    Update(false);
    OSLTex* map = this->map();
    if (!map) return;
    IParamBlock2* block = map->FixedBlock();
    const bool linked = block->GetInt(kOSLAutoUpdate, 0) != 0;
    // Only a change from unlinked to linked, with a readable file whose text differs from the
    // stored code, can replace edits and needs a warning. Unlinking never warns.
    const bool replacesEdits = !linked && fileFound_ && fileDiffers_;
    if (replacesEdits) {
        const auto answer = Prompts().warn(
            Q(MapString(kResClassName)),
            Tr("You are attempting to re-link this Tessel Map to the file '%1' but the code in "
               "this Tessel Map has been edited.\nAll those edits will now be lost\n\nDo you "
               "want to proceed with linking, or save the changes first?")
                .arg(Q(block->GetStr(kOSLPath, 0))),
            QMessageBox::Save | QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel) {
            Update(false); // the button checked itself when clicked
            return;
        }
        if (answer == QMessageBox::Save && !SaveShaderFileDialog(*map)) {
            Update(false);
            return;
        }
    }
    // Everything from here to Accept is one undo step, named by the kResUndoToggleLink string.
    theHold.Begin();
    if (replacesEdits) {
        // The file's text replaces the edits inside this step, so that undo brings them back.
        // Setting a parameter to the value it holds sends no change, so the path is announced.
        block->SetValue(kOSLCode, 0, block->GetStr(kOSLCode, 0));
        block->NotifyParamChanged(kOSLPath);
    }
    // The new link state is the inverse of the state read before the prompt. Update(true) then
    // refreshes this panel and tells an open editor that the mode changed.
    block->SetValue(kOSLAutoUpdate, 0, !linked);
    Update(true);
    theHold.Accept(MapString(kResUndoToggleLink));
}

// An index below 0 comes from clearing the box or setting it to no item and applies nothing.
// Setting the flag makes any index change that happens while the preset is applied be ignored.
void OSLMainRollup::on_preset_currentIndexChanged(int index) {
    if (fillingPresets_) return;
    OSLTex* map = this->map();
    if (!map || index < 0) return;
    fillingPresets_ = true;
    theHold.Begin();
    // The name is read before the preset is applied. The same name is stored as the preset name
    // and used as the label of the undo step.
    const QString name = preset_->currentText();
    // With no shader block, no values are applied, but the preset name is still stored.
    if (IParamBlock2* shaderBlock = map->ShaderBlock()) ApplyPreset(presets_, index, *shaderBlock);
    map->FixedBlock()->SetValue(kOSLPresetName, 0, MSTR(name.toStdWString()));
    theHold.Accept(MSTR(name.toStdWString()));
    fillingPresets_ = false;
}
