/*
 * Offers the actions for one book in a bottom sheet and hands the chosen one back to the awaiting
 * caller. The caller decides which entries appear and in what order; a row's click finishes the
 * sheet with its entry, and closing without a choice gives no value. The heading is painted by
 * hand in space the layout leaves free, and arrow keys move the focus between rows. The details
 * text is a separate function that needs no widget.
 */
#include "screens/library/book_manage_sheet.h"

#include "l10n/app_localizations.h"
#include "screens/library/controller/shelf_state.h"
#include "theme/app_scope.h"
#include "utils/progress_utils.h"
#include "widgets/kit_paint.h"
#include "widgets/list_entry.h"
#include "widgets/overlay.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace pagora {
namespace {

// Used by both the layout's top margin and paintEvent, which must agree or the heading would run
// into the first row.
constexpr int kHeadingHeight = 40;

struct EntryLook {
    const char *icon;
    QString zh;
    QString en;
};

// Both languages are returned and the caller picks one. The switch has no default, so compilers
// can warn when a new enumerator lacks a case; the return after it covers values outside the
// enumeration.
EntryLook lookOf(BookManageEntry entry) {
    switch (entry) {
    case BookManageEntry::appendImages:
        return {"photo_library", QStringLiteral("追加图片"), QStringLiteral("Append Images")};
    case BookManageEntry::convertGallery:
        return {"transform", QStringLiteral("转为 EPUB"), QStringLiteral("Convert to EPUB")};
    case BookManageEntry::convertPdf:
        return {"transform", QStringLiteral("转为 EPUB 阅读"), QStringLiteral("Convert for EPUB Reading")};
    case BookManageEntry::changeCover:
        return {"image", QStringLiteral("更换封面"), QStringLiteral("Change Cover")};
    case BookManageEntry::rename:
        return {"edit", QStringLiteral("重命名"), QStringLiteral("Rename")};
    case BookManageEntry::editTags:
        return {"label", QStringLiteral("编辑标签"), QStringLiteral("Edit Tags")};
    case BookManageEntry::details:
        return {"info", QStringLiteral("书籍详情"), QStringLiteral("Book Details")};
    case BookManageEntry::clearProgress:
        return {"restart", QStringLiteral("清除进度"), QStringLiteral("Clear Progress")};
    case BookManageEntry::remove:
        return {"delete", QStringLiteral("删除本书"), QStringLiteral("Delete Book")};
    }
    return {"book", QString(), QString()};
}

} // namespace

BookManageSheet::BookManageSheet(const Book &book, const QList<BookManageEntry> &entries, QWidget *parent)
    : QWidget(parent) {
    // Texts are chosen once, during construction, so a sheet already open keeps its language.
    const AppLocalizations &l = AppLocalizations::of(parent);
    _heading = l.text(QStringLiteral("管理: "), QStringLiteral("Manage: ")) + book.title;
    setAccessibleName(_heading);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, kHeadingHeight + 8, 0, 0);
    layout->setSpacing(0);
    for (BookManageEntry entry : entries) {
        const EntryLook look = lookOf(entry);
        auto *row = new ListEntry(QString::fromLatin1(look.icon), l.text(look.zh, look.en), QString(), this);
        // Deletion alone is drawn in the error colour, to set it apart from the other actions.
        if (entry == BookManageEntry::remove) {
            row->setForeground(AppScope::themeOf(parent).scheme.error);
        }
        // The entry is captured by value, since the loop variable is gone by the time of a click.
        connect(row, &QAbstractButton::clicked, this, [this, entry] {
            if (BottomSheet *sheet = BottomSheet::of(this)) {
                sheet->finish(QVariant::fromValue(entry));
            }
        });
        layout->addWidget(row);
        _rows.append(row);
    }
}

QCoro::Task<std::optional<BookManageEntry>> BookManageSheet::show(QWidget *anchor, const Book &book,
                                                                  const QList<BookManageEntry> &entries) {
    auto *content = new BookManageSheet(book, entries, anchor);
    // The task is kept and awaited later: a QCoro task starts running at once, and the focus has
    // to be set while the sheet is open. Awaiting it here would continue only after the sheet had
    // closed.
    auto shown = BottomSheet::show(anchor, content);
    if (!content->_rows.isEmpty()) {
        content->_rows.first()->setFocus(Qt::OtherFocusReason);
    }
    const QVariant answer = co_await std::move(shown);
    // Checked before the conversion, because value() on an invalid QVariant returns a
    // default-constructed entry, which would look like a choice.
    if (!answer.isValid()) {
        co_return std::nullopt;
    }
    co_return answer.value<BookManageEntry>();
}

// Builds one line of label and value for each detail, in a fixed order. The current time comes
// from the caller and is used for both dates, so they are formatted against the same moment.
QString bookDetailsText(const Book &book, const AppLocalizations &l, const DateTime &now) {
    const QString separator = QStringLiteral(": ");
    QStringList lines;
    lines << l.text(QStringLiteral("书名"), QStringLiteral("Title")) + separator + book.title;
    lines << l.text(QStringLiteral("格式"), QStringLiteral("Format")) + separator + book.format.toUpper();
    lines << l.text(QStringLiteral("路径"), QStringLiteral("Path")) + separator + book.filePath;
    lines << l.text(QStringLiteral("添加时间"), QStringLiteral("Added")) + separator +
                 formatShelfDate(book.createdAt, now);
    lines << l.text(QStringLiteral("最后阅读"), QStringLiteral("Last Read")) + separator +
                 formatShelfDate(book.lastReadAt, now);
    lines << l.text(QStringLiteral("进度"), QStringLiteral("Progress")) + separator +
                 formatReadingProgressPercent(book.progress, 1);
    // Newlines stand only between the lines, with none at the end.
    return lines.join(QLatin1Char('\n'));
}

void BookManageSheet::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    TextStyle style = theme.style(TextRole::titleLarge).withColor(theme.scheme.onSurface);
    style.weight = 700;
    // Inset by 24 on both sides, which is why 48 is taken off the width.
    drawTextLine(painter, QRectF(24, 0, width() - 48, kHeadingHeight), style, _heading);
}

void BookManageSheet::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        // When no row has the focus the index is -1, so Down goes to row 0, and Up gives -2, which
        // is clamped to 0 as well. With three rows, Down on row 2 stays there; the focus does not
        // wrap around.
        const int at = int(_rows.indexOf(qobject_cast<QAbstractButton *>(focusWidget())));
        const int next = std::clamp(at + (event->key() == Qt::Key_Down ? 1 : -1), 0, int(_rows.size()) - 1);
        if (!_rows.isEmpty()) {
            _rows[next]->setFocus(Qt::TabFocusReason);
        }
        // The event stays accepted, so the arrow key does not travel on to the parent widgets.
        return;
    }
    // The base class ignores keys it does not use, which lets them reach the widgets around this
    // one.
    QWidget::keyPressEvent(event);
}

} // namespace pagora
