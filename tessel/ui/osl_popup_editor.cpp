// The code editor window: form, refresh, compile, reset and save.
#include "ui/osl_popup_editor.h"

#include "compile/compiled_shader_registry.h"
#include "map/map_resources.h"
#include "map/osl_tex.h"
#include "map/osl_tex_class_desc.h"
#include "map/shader_update.h"
#include "ui/editor_colors.h"
#include "ui/osl_editor_event_filter.h"
#include "ui/osl_highlighter.h"
#include "ui/osl_text_edit.h"

#include <trelm/config/config_manager.h>
#include <trelm/core/hold.h>

#include <QDockWidget>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QTextBlock>
#include <QToolButton>

namespace {

// Refresh appends this text after " OSL " in the label beside the compile button.
constexpr const char* kOSLVersion = "1.12.13.0";

// Makes a tool button owned by parent, with an object name, a caption and a rich-text tooltip read
// as UTF-8.
QToolButton* Button(QWidget* parent, const char* name, const QString& text, const char* tip) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setToolTip(QString::fromUtf8(tip));
    return b;
}

} // namespace

// Missing keys are first written into the "OSL" section with their defaults, so later reads find
// them. A stored empty family still falls back to Consolas, and a stored size of 0 falls back to
// 9; a negative size passes through unchanged.
QFont OSLPopupEditor::ConfiguredFont() {
    TrelmSDK::ConfigSection osl = TrelmSDK::GetConfigManager().Section("OSL");
    if (!osl.HasKey("OSLEditorFont")) osl.SetString("OSLEditorFont", "Consolas");
    if (!osl.HasKey("OSLEditorFontSize")) osl.SetInt("OSLEditorFontSize", 9);
    std::string family = osl.GetString("OSLEditorFont").value_or("");
    if (family.empty()) family = "Consolas";
    int size = osl.GetInt("OSLEditorFontSize").value_or(0);
    if (size == 0) size = 9;
    QFont font(QString::fromStdString(family), size);
    // Fixed pitch plus the monospace hint let Qt substitute a monospace face when the configured
    // family is not installed.
    font.setFixedPitch(true);
    font.setStyleHint(QFont::Monospace);
    return font;
}

// Builds a grid with the code in row 0 across five columns, the buttons and the version label in
// row 4 (column 2 left empty) and the messages in row 5 across five columns.
OSLPopupEditor::OSLPopupEditor(OSLTex* map, QWidget* parent, std::function<void()> onClosed,
                               std::function<void()> saveDialog)
    : QWidget(parent), map_(map), onClosed_(std::move(onClosed)),
      saveDialog_(std::move(saveDialog)) {
    setWindowTitle(tr("OSL Editor"));
    setStyleSheet(QString());
    resize(658, 476);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(2);
    grid->setContentsMargins(6, 6, 6, 6);

    text_ = new OSLTextEdit(this);
    text_->setObjectName(QStringLiteral("oslcode"));
    QSizePolicy expanding(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A vertical stretch of 7 against the message list's 1 gives the code about seven eighths of
    // the spare height.
    expanding.setVerticalStretch(7);
    text_->setSizePolicy(expanding);
    // Without wrapping, each text block is one visual line, so the QTextCursor::Down moves in the
    // compile handler land on the error's block.
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    grid->addWidget(text_, 0, 0, 1, 5);

    compile_ =
        Button(this, "compilebutton", QStringLiteral("Compile Shader "),
               "<html><head/><body><p>Compiles (<span style=\" font-weight:600;\">F7</span>) "
               "the shader, if edited, and if successful, updates this <span style=\" "
               "font-weight:600;\">Tessel Map</span> UI to show any input and output "
               "parameters that may have been added or removed. </p><p>Values and "
               "connections on the inputs and outputs that still exist and keep the same "
               "names after the edit are retained. </p><p>Feedback or error messages about "
               "the compilation is shown in the window below. If there is an error, the "
               "cursor will mark the offending line. </p></body></html>");
    compile_->setShortcut(QKeySequence(QStringLiteral("F7")));
    grid->addWidget(compile_, 4, 0, 1, 1);
    version_ = new QLabel(QStringLiteral("OSL Version"), this);
    version_->setObjectName(QStringLiteral("oslversion"));
    version_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    version_->setMinimumSize(1, 0);
    grid->addWidget(version_, 4, 1, 1, 1);
    reset_ = Button(this, "resetbutton", QStringLiteral("Reset Parameters"),
                    "<html><head/><body><p>Resets any <span style=\" font-weight:600;\">Tessel "
                    "Map</span> input parameter values to their defaults, but, existing "
                    "connectionis to other maps remain.</p></body></html>");
    grid->addWidget(reset_, 4, 3, 1, 1);
    save_ = Button(
        this, "savebutton", QStringLiteral("Save OSL file...."),
        "<html><head/><body><p>If the OSL source code has been edited, you may save the modified "
        "shader to disk for future use. Note however that this does <span style=\" "
        "font-weight:600;\">not</span> save any modified parameters with the shader. The defaults "
        "in the code remains. Saving the shader will also set the path name, so that the shader "
        "will be kept in sync with the saved file, if present.</p><p>If you want parameters to "
        "join the shader, a more useful option is to add the <span style=\" "
        "font-weight:600;\">Tessel Map</span> into a Trelm <span style=\" "
        "font-style:italic;\">material library. </span>If the <span style=\" "
        "font-weight:600;\">Tessel Map</span> is unlocked mode, the source code is stored <span "
        "style=\" font-style:italic;\">inside</span> the map, so this will be saved in the "
        "material library, as well as any changed parameters.</p></body></html>");
    save_->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    grid->addWidget(save_, 4, 4, 1, 1);
    messages_ = new QListWidget(this);
    messages_->setObjectName(QStringLiteral("errormessages"));
    QSizePolicy list(QSizePolicy::Expanding, QSizePolicy::Expanding);
    list.setVerticalStretch(1);
    messages_->setSizePolicy(list);
    messages_->setMinimumHeight(25);
    messages_->setToolTip(QStringLiteral(
        "<html><head/><body><p>Messages from the compiler show up here. Error messages indicate "
        "the line number and the cursor will be put on the offending line.</p></body></html>"));
    grid->addWidget(messages_, 5, 0, 1, 5);

    const QFont font = ConfiguredFont();
    text_->setFont(font);
    // Tab stops are four spaces wide in the configured font; for example, a 7 px space gives tab
    // stops every 28 px.
    text_->setTabStopDistance(QFontMetricsF(font).horizontalAdvance(QStringLiteral("    ")));
    QPalette palette = text_->palette();
    // Only the Active and Inactive groups get these colours. setReadOnly does not disable the
    // widget, so the text of a linked map keeps them.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(g, QPalette::Base, ColourOf(520000, "#A9A9A9", "#646464"));
        palette.setColor(g, QPalette::Text, ColourOf(520001, "#404040", "#FFFFFF"));
    }
    text_->setPalette(palette);
    text_->updateLineNumberAreaWidth(0);
    highlighter_ = new OSLHighlighter(text_->document());
    // The filter goes on both the widget and its viewport, because a QPlainTextEdit gets mouse
    // events on its viewport and key events on itself.
    filter_ = new OSLEditorEventFilter(text_);
    text_->installEventFilter(filter_);
    text_->viewport()->installEventFilter(filter_);
    // The handler writes compiler messages into the list and records the first error line, which
    // the compile handler reads.
    errors_ = std::make_unique<OSLWidgetErrorHandler>(messages_);

    connect(compile_, &QToolButton::clicked, this, [this] { on_compilebutton_clicked(); });
    connect(reset_, &QToolButton::clicked, this, [this] { on_resetbutton_clicked(); });
    connect(save_, &QToolButton::clicked, this, [this] { on_savebutton_clicked(); });
    // With reload set, this fills the editor with the map's code and the linked-mode messages at
    // once.
    Refresh(true);
}

OSLPopupEditor::~OSLPopupEditor() {
    // The event filter belongs to the text widget, which Qt deletes after this destructor.
    text_->removeEventFilter(filter_);
    text_->viewport()->removeEventFilter(filter_);
    // The callback runs only if one was given, after both filters are removed.
    if (onClosed_) onClosed_();
}

OSLTex* OSLPopupEditor::Map() const {
    // Returns null once the weak reference is cleared or no longer holds an OSLTex; every action
    // checks this before touching the map.
    return dynamic_cast<OSLTex*>(map_.GetRef());
}

void OSLPopupEditor::Refresh(bool reload) {
    OSLTex* map = Map();
    // compiling_ is set while the compile handler writes the code into the block, so any Refresh
    // reached during that write returns at once and cannot replace the text or messages.
    if (compiling_ || !map) return;
    const QString code = QString::fromStdWString(map->FixedBlock()->GetStr(kOSLCode, 0));
    // The text is replaced only when it differs, since setPlainText clears the cursor position and
    // the undo history.
    if (reload && text_->toPlainText() != code) text_->setPlainText(code);
    const bool linked = map->FixedBlock()->GetInt(kOSLAutoUpdate, 0) != 0;
    // A linked map's code is read-only and cannot be compiled here, while reset and save stay
    // enabled.
    text_->setReadOnly(linked);
    compile_->setEnabled(!linked);
    version_->setText(QStringLiteral(" OSL ") + QLatin1String(kOSLVersion));
    if (reload) {
        messages_->clear();
        if (linked) {
            messages_->addItem(
                tr("The Tessel Map is linked to a file and shown in Read Only mode."));
            messages_->addItem(tr(
                "Unlink the Tessel Map to allow editing of a local copy stored inside the map."));
        }
    }
    // Only when docked, the dock title becomes the class name with the map name in parentheses.
    if (auto* dock = qobject_cast<QDockWidget*>(parentWidget())) {
        MSTR className;
        map->GetClassName(className, true);
        dock->setWindowTitle(QString::fromStdWString(className + L" (" + map->GetName() + L")"));
    }
}

void OSLPopupEditor::on_compilebutton_clicked() {
    OSLTex* map = Map();
    if (!map) {
        // A compile request for a map that no longer exists closes the editor instead.
        deleteLater();
        return;
    }
    messages_->clear();
    const std::string source = text_->toPlainText().toStdString();
    CompiledShaderRegistry& registry = CompiledShaderRegistry::Instance();
    // The registry is keyed by source text. When the key is already present, "Already compiled."
    // is shown but control still falls through to "Compilation OK." and the store below.
    const SourceKey key = registry.SourceKeyOf(source);
    errors_->ResetFirstErrorLine();
    // Clears the previous error line and mark before compiling, so a successful compile leaves no
    // stale mark.
    highlighter_->SetErrorMark(0, 0);
    if (registry.Contains(key)) {
        messages_->addItem(tr("Already compiled."));
    } else if (!registry.Compile(source, errors_.get(), std::wstring())) {
        const int line = errors_->FirstErrorLine();
        if (line >= 1) {
            const QTextBlock block = text_->document()->findBlockByNumber(line - 1);
            int indent = 0;
            while (indent < block.text().size() && block.text().at(indent).isSpace()) ++indent;
            QTextCursor cursor(text_->document());
            cursor.movePosition(QTextCursor::Start);
            cursor.movePosition(QTextCursor::Down, QTextCursor::MoveAnchor, line - 1);
            cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, indent);
            text_->setTextCursor(cursor);
            text_->ensureCursorVisible();
            highlighter_->SetErrorMark(line, indent);
        }
        // On failure nothing is written to the block, so the map keeps its last stored code.
        return;
    }
    messages_->addItem(tr("Compilation OK."));
    compiling_ = true;
    // The code is stored only when the registry holds its key, as one undo step named by
    // kResUndoEditCode.
    if (registry.Contains(key)) {
        theHold.Begin();
        map->FixedBlock()->SetValue(kOSLCode, 0, TrelmSDK::FromUTF8(source));
        theHold.Accept(MapString(kResUndoEditCode));
    }
    compiling_ = false;
    // Without reload, this updates the read-only state, version and title but keeps the text and
    // the compile messages.
    Refresh(false);
}

void OSLPopupEditor::on_resetbutton_clicked() {
    if (OSLTex* map = Map()) ResetShaderParams(*map);
}

void OSLPopupEditor::on_savebutton_clicked() {
    OSLTex* map = Map();
    if (!map) return;
    theHold.Begin();
    // The link flag is read before the code write and written back after it, so it ends as it was
    // whatever the code write does to it.
    const int linked = map->FixedBlock()->GetInt(kOSLAutoUpdate, 0);
    map->FixedBlock()->SetValue(kOSLCode, 0, text_->toPlainText().toStdWString());
    map->FixedBlock()->SetValue(kOSLAutoUpdate, 0, linked);
    // The dialog runs inside the same hold, so its changes and the code write undo together.
    if (saveDialog_) saveDialog_();
    theHold.Accept(MapString(kResUndoShaderChange));
}

void OSLPopupEditor::on_show() {
    // An editor shown for a map that no longer exists deletes itself later.
    if (!Map()) deleteLater();
}

void OSLPopupEditor::showEvent(QShowEvent* event) {
    // The base handler runs first, then the check for the map.
    QWidget::showEvent(event);
    on_show();
}
