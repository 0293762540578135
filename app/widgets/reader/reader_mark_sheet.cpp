/*
 * Builds the content of a bottom sheet for one highlighted passage: a heading, an optional quote
 * box and a column of action buttons, the first filled and the others outlined. The static entry
 * point creates the content, hands it to the bottom sheet and suspends until the sheet is
 * finished. A click looks up the enclosing sheet and finishes it with the action's number, which
 * travels back through a QVariant to the waiting caller. The button and quote box classes paint
 * themselves from the current theme.
 */
#include "widgets/reader/reader_mark_sheet.h"

#include "l10n/app_localizations.h"
#include "theme/app_scope.h"
#include "widgets/kit_abstract_button.h"
#include "widgets/kit_paint.h"
#include "widgets/overlay.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

namespace pagora {

namespace {

// A full-width button with an icon before its label: filled in the primary colour, or outlined.
class SheetActionButton : public KitAbstractButton {
public:
    SheetActionButton(const QString &icon, const QString &label, bool filled, QWidget *parent)
        : KitAbstractButton(parent), _icon(icon), _filled(filled) {
        setText(label);
        setAccessibleName(label);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return QSize(200, 46); }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &theme = AppScope::themeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        // A radius of half the height turns the short sides into half circles. The same path
        // serves the fill, the outline, the hover tint and the focus ring, so they share one
        // shape.
        shape.addRoundedRect(box, box.height() / 2, box.height() / 2);
        const QColor content = _filled ? theme.scheme.onPrimary : theme.scheme.primary;
        if (_filled) {
            painter.fillPath(shape, theme.scheme.primary);
        } else {
            painter.setPen(QPen(theme.scheme.outline, 1));
            painter.drawPath(shape);
        }
        // Pressed wins over hovered, with double the tint.
        if (isDown() || isHovered()) {
            painter.fillPath(shape, withOpacity(content, isDown() ? 0.14 : 0.07));
        }
        TextStyle style = theme.style(TextRole::labelLarge);
        const double labelWidth = textWidth(style, text());
        // Icon, gap and label are centred as one group. In a 200 wide button a label of 72 gives a
        // total of 100 and a left edge of 50, so the icon spans 50 to 70 and the label starts at
        // 78.
        const double total = 20 + 8 + labelWidth;
        const double left = (width() - total) / 2;
        paintIcon(painter, QRectF(left, (height() - 20) / 2.0, 20, 20), _icon, content);
        drawTextLine(painter, QRectF(left + 28, 0, labelWidth + 2, height()), style.withColor(content), text());
        if (showsFocusRing(this)) {
            paintFocusRing(painter, shape, theme);
        }
    }

private:
    QString _icon;
    bool _filled;
};

// The quoted text in a full-width tinted box.
class QuoteBox : public QWidget {
public:
    QuoteBox(const QString &text, QWidget *parent) : QWidget(parent), _text(text) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    bool hasHeightForWidth() const override { return true; }
    // The 24 is the inset of 12 on both sides that paintEvent applies, taken off the width before
    // wrapping and added back to the height. At a width of 320 the text wraps at 296. Change the
    // inset in both places, or the text no longer fits its box.
    int heightForWidth(int width) const override {
        return int(std::ceil(paragraphHeight(_style(), _text, width - 24))) + 24;
    }
    QSize sizeHint() const override { return QSize(320, heightForWidth(320)); }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &theme = AppScope::themeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(theme.scheme.primary, 0.08));
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
        drawParagraph(painter, QRectF(rect()).adjusted(12, 12, -12, -12),
                      _style().withColor(theme.scheme.onSurface), _text);
    }

private:
    // Looked up on each call rather than stored, so measuring and painting both use the theme in
    // force at that moment.
    TextStyle _style() const { return AppScope::themeOf(this).style(TextRole::bodyMedium); }
    QString _text;
};

} // namespace

ReaderMarkSheet::ReaderMarkSheet(const QString &quote, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("readerMarkSheet"));
    const AppLocalizations &l = AppLocalizations::of(parent ? parent : this);
    const QString title = l.text(QStringLiteral("标记"), QStringLiteral("Highlight"));
    setAccessibleName(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 4, 20, 20);
    layout->setSpacing(12);
    auto *heading = new QLabel(title, this);
    QFont font = AppScope::themeOf(this).style(TextRole::titleMedium).font();
    font.setWeight(QFont::Bold);
    heading->setFont(font);
    layout->addWidget(heading);
    if (!quote.isEmpty()) {
        _quote = new QuoteBox(quote, this);
        layout->addWidget(_quote);
    }
    _style = new SheetActionButton(QStringLiteral("palette"), l.text(QStringLiteral("调整样式"), QStringLiteral("Adjust Style")),
                                   true, this);
    _note = new SheetActionButton(QStringLiteral("note_add"), l.text(QStringLiteral("追加笔记"), QStringLiteral("Add Note")),
                                  false, this);
    _delete = new SheetActionButton(QStringLiteral("delete"), l.text(QStringLiteral("删除标记"), QStringLiteral("Delete Mark")),
                                    false, this);
    // The structured binding is copied into the lambda under its own name, as C++17 does not let a
    // lambda capture a binding directly. Each connection thus keeps its own action after the loop
    // has moved on.
    for (const auto &[button, action] : {std::pair{_style, adjustStyle}, std::pair{_note, addNote},
                                         std::pair{_delete, deleteMark}}) {
        layout->addWidget(button);
        connect(button, &QAbstractButton::clicked, this, [this, action = action] {
            // Outside a bottom sheet there is nothing to finish, and a click has no effect here.
            if (BottomSheet *sheet = BottomSheet::of(this)) {
                sheet->finish(int(action));
            }
        });
    }
}

QCoro::Task<int> ReaderMarkSheet::show(QWidget *anchor, const QString &quote) {
    const QVariant answer = co_await BottomSheet::show(anchor, new ReaderMarkSheet(quote, anchor));
    // Dismissal is told by an invalid variant, not by zero: adjustStyle is 0, and toInt() on an
    // invalid variant would give 0 as well.
    co_return answer.isValid() ? answer.toInt() : -1;
}

} // namespace pagora
