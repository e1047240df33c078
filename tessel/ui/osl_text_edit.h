// OSLTextEdit: the code editor's text widget, a plain-text editor with a line-number gutter.
#pragma once

#include <QPlainTextEdit>

class OSLTextEdit;

// The gutter: draws the line numbers to the left of the editor's viewport.
class LineNumberArea : public QWidget {
public:
    explicit LineNumberArea(OSLTextEdit* editor);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OSLTextEdit* editor_;
};

class OSLTextEdit : public QPlainTextEdit {
public:
    explicit OSLTextEdit(QWidget* parent = nullptr);

    // The pixel advance of "9" times one more than the digits of the line count.
    int LineNumberAreaWidth() const;
    void LineNumberAreaPaintEvent(QPaintEvent* event);
    LineNumberArea* Gutter() const { return gutter_; }

    void updateLineNumberAreaWidth(int newBlockCount);
    void updateLineNumberArea(const QRect& rect, int dy);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    LineNumberArea* gutter_;
};
