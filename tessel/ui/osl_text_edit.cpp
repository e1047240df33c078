// The gutter's width, placement and painting.
#include "ui/osl_text_edit.h"

#include "ui/editor_colors.h"

#include <QPainter>
#include <QTextBlock>

// Keeps the owning editor so that sizing and painting can be handed back to it; the gutter holds
// no state of its own.
LineNumberArea::LineNumberArea(OSLTextEdit* editor) : QWidget(editor), editor_(editor) {}

QSize LineNumberArea::sizeHint() const {
    // Only the width matters here; the height follows the geometry that resizeEvent sets.
    return QSize(editor_->LineNumberAreaWidth(), 0);
}

void LineNumberArea::paintEvent(QPaintEvent* event) {
    editor_->LineNumberAreaPaintEvent(event);
}

OSLTextEdit::OSLTextEdit(QWidget* parent)
    : QPlainTextEdit(parent), gutter_(new LineNumberArea(this)) {
    // A change in line count can change the digit count, which changes the gutter width and the
    // viewport margin.
    connect(this, &QPlainTextEdit::blockCountChanged, this,
            [this](int n) { updateLineNumberAreaWidth(n); });
    // Scrolling and repaints of the text area are mirrored in the gutter so that the numbers stay
    // beside their lines.
    connect(this, &QPlainTextEdit::updateRequest, this,
            [this](const QRect& r, int dy) { updateLineNumberArea(r, dy); });
    // Reserves the left margin before any text or resize arrives.
    updateLineNumberAreaWidth(0);
}

int OSLTextEdit::LineNumberAreaWidth() const {
    int digits = 1;
    // An empty document counts as one line. For example, 1234 blocks give 4 digits and a width of
    // five advances of "9"; 0 blocks give two advances.
    for (int n = std::max(1, blockCount()); n >= 10; n /= 10) ++digits;
    return fontMetrics().horizontalAdvance(QLatin1Char('9')) * (digits + 1);
}

void OSLTextEdit::updateLineNumberAreaWidth(int) {
    gutter_->setFont(font());
    setViewportMargins(LineNumberAreaWidth(), 0, 0, 0);
}

void OSLTextEdit::updateLineNumberArea(const QRect& rect, int dy) {
    // A vertical scroll moves the painted numbers by dy; any other update repaints only the strip
    // beside the changed rect.
    if (dy != 0)
        gutter_->scroll(0, dy);
    else
        gutter_->update(0, rect.y(), LineNumberAreaWidth(), rect.height());
    // When the whole viewport is being updated, the width is refreshed too.
    if (rect.contains(viewport()->rect())) updateLineNumberAreaWidth(0);
}

void OSLTextEdit::resizeEvent(QResizeEvent* event) {
    // The base resize runs first so that contentsRect reflects the new size.
    QPlainTextEdit::resizeEvent(event);
    const QRect cr = contentsRect();
    // Puts the gutter in the left margin that setViewportMargins reserved, spanning the full
    // contents height.
    gutter_->setGeometry(QRect(cr.left(), cr.top(), LineNumberAreaWidth(), cr.height()));
}

void OSLTextEdit::LineNumberAreaPaintEvent(QPaintEvent* event) {
    QPainter painter(gutter_);
    painter.fillRect(event->rect(), ColourOf(520020, "#909090", "#555555"));
    painter.setPen(ColourOf(520021, "#BCBCBC", "#999999"));
    // top and bottom are the block's edges in viewport coordinates, so they line up with the
    // gutter.
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + qRound(blockBoundingRect(block).height());
    const int width = LineNumberAreaWidth();
    // Stops after the first block whose top lies below the damaged area. Blocks above it are
    // skipped, and so are hidden ones.
    while (block.isValid() && top <= event->rect().bottom()) {
        // The numbers are 1-based and right-aligned, with 3 pixels of padding before the text.
        if (block.isVisible() && bottom >= event->rect().top())
            painter.drawText(0, top, width - 3, fontMetrics().height(), Qt::AlignRight,
                             QString::number(block.blockNumber() + 1));
        block = block.next();
        // Each block starts where the previous one ended, so only heights are added from here on.
        top = bottom;
        bottom = top + qRound(blockBoundingRect(block).height());
    }
}
