// OSLPopupEditor: the dockable code editor of one Tessel Map. The user reads or edits the map's
// OSL source, compiles it (F7), resets the shader inputs and saves the source to a file.
#pragma once

#include "ui/osl_widget_error_handler.h"

#include <trelm/core/weak_reference.h>

#include <QWidget>

#include <functional>
#include <memory>

class OSLTex;
class OSLTextEdit;
class OSLHighlighter;
class OSLEditorEventFilter;
class QLabel;
class QListWidget;
class QToolButton;

class OSLPopupEditor : public QWidget {
public:
    // `onClosed` runs when the editor is destroyed (the map clears its editor slot);
    // `saveDialog` runs the map's save-shader-file dialog.
    OSLPopupEditor(OSLTex* map, QWidget* parent = nullptr, std::function<void()> onClosed = {},
                   std::function<void()> saveDialog = {});
    ~OSLPopupEditor() override;

    // Shows the map's state: with `reload`, the text of "OSLCode" and fresh messages.
    void Refresh(bool reload);

    void on_compilebutton_clicked();
    void on_resetbutton_clicked();
    void on_savebutton_clicked();
    void on_show();

    OSLTextEdit* Text() const { return text_; }
    QListWidget* Messages() const { return messages_; }
    OSLHighlighter* Highlighter() const { return highlighter_; }
    OSLTex* Map() const;

    // The configured font of the code ("OSL" section: "OSLEditorFont", "OSLEditorFontSize").
    static QFont ConfiguredFont();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TrelmSDK::SingleWeakRefMaker map_;
    OSLTextEdit* text_;
    QToolButton* compile_;
    QLabel* version_;
    QToolButton* reset_;
    QToolButton* save_;
    QListWidget* messages_;
    OSLHighlighter* highlighter_;
    OSLEditorEventFilter* filter_;
    std::unique_ptr<OSLWidgetErrorHandler> errors_;
    std::function<void()> onClosed_, saveDialog_;
    bool compiling_ = false;
};
