/*
 * Wraps a plain text editor in an outline painted by the widget itself and lets its height follow
 * the text. A change of the text or of the editor's width calls updateGeometry(), which makes the
 * parent's layout ask sizeHint() again. That counts the lines as laid out, keeps the count between
 * the two limits and turns it into pixels.
 */
#include "widgets/text_area.h"

#include "theme/app_scope.h"
#include "widgets/kit_paint.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>
#include <cmath>

namespace pagora {

namespace {
constexpr int kPaddingX = 12;
constexpr int kPaddingY = 10;
} // namespace

// The upper limit is raised to the lower one if needed, since std::clamp() in sizeHint() needs its
// bounds in order.
TextArea::TextArea(int minLines, int maxLines, QWidget *parent)
    : QWidget(parent), _minLines(minLines), _maxLines(std::max(minLines, maxLines)) {
    _edit = new QPlainTextEdit(this);
    _edit->setFrameShape(QFrame::NoFrame);
    // Tab moves on to the next widget instead of typing a tab character.
    _edit->setTabChangesFocus(true);
    _edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _edit->viewport()->setAutoFillBackground(false);
    _edit->installEventFilter(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPaddingX - 4, kPaddingY - 4, kPaddingX - 4, kPaddingY - 4);
    layout->addWidget(_edit);
    setFocusProxy(_edit);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(_edit, &QPlainTextEdit::textChanged, this, [this] {
        updateGeometry();
        emit textChanged(text());
    });
    applyPalette();
}

QString TextArea::text() const {
    return _edit->toPlainText();
}

void TextArea::setText(const QString &text) {
    // Setting the same text again would move the cursor, clear the undo history and emit
    // textChanged().
    if (text == this->text()) {
        return;
    }
    _edit->setPlainText(text);
    _edit->moveCursor(QTextCursor::End);
}

void TextArea::setPlaceholderText(const QString &text) {
    _edit->setPlaceholderText(text);
    _edit->setAccessibleName(text);
}

// With 3 lines, a line spacing of 17 and a document margin of 4: 51 + 8 = 59, plus 12 for the
// layout's margins and 6 of slack, gives 77. The margin term must match the one set in the
// constructor.
int TextArea::heightForLines(int lines) const {
    const QFontMetricsF metrics(_edit->font());
    // The document's own margin sits above and below the lines.
    const qreal margin = _edit->document()->documentMargin() * 2;
    // A few pixels of slack: the editor's layout rounds each line up.
    return int(std::ceil(lines * metrics.lineSpacing() + margin)) + (kPaddingY - 4) * 2 + 6;
}

QSize TextArea::sizeHint() const {
    // Lines as laid out at the editor's width (wrapped lines count).
    int lines = 0;
    // A block is one paragraph and may span several lines. One that is not laid out yet reports
    // none and counts as one.
    for (QTextBlock block = _edit->document()->begin(); block.isValid(); block = block.next()) {
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    }
    // The scroll bar only once the text outgrows the most lines shown.
    _edit->setVerticalScrollBarPolicy(lines > _maxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // With limits of 2 and 5, one line gives the height of 2 and nine lines the height of 5.
    return QSize(200, heightForLines(std::clamp(lines, _minLines, _maxLines)));
}

QSize TextArea::minimumSizeHint() const {
    return QSize(64, heightForLines(_minLines));
}

void TextArea::applyPalette() {
    applyInputPalette(_edit, AppScope::themeOf(this));
}

void TextArea::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintInputOutline(painter, QRectF(rect()), 12, _edit->hasFocus(), theme);
}

void TextArea::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange) {
        applyPalette();
    }
    QWidget::changeEvent(event);
}

bool TextArea::eventFilter(QObject *watched, QEvent *event) {
    // The focus is the editor's but the outline is painted by this widget, so it has to be
    // repainted when the focus comes or goes.
    if (watched == _edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update();
    }
    if (watched == _edit && event->type() == QEvent::Resize) {
        // Wrapping changes with the width, and with it the lines wanted.
        updateGeometry();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace pagora
