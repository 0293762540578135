#pragma once

#include "models/book.h"
#include "screens/library/controller/shelf_controller.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

class QAbstractButton;
#include <optional>

namespace pagora {

class AppLocalizations;

// The sheet of actions on one book: a heading "管理: <title>" and one row per entry. Choosing a row
// closes the sheet and answers its entry; closing it any other way answers nothing. Up and Down move
// between the rows.
class BookManageSheet : public QWidget {
    Q_OBJECT
public:
    BookManageSheet(const Book &book, const QList<BookManageEntry> &entries, QWidget *parent = nullptr);

    static QCoro::Task<std::optional<BookManageEntry>> show(QWidget *anchor, const Book &book,
                                                            const QList<BookManageEntry> &entries);

    // The rows, in order.
    QList<QAbstractButton *> rows() const { return _rows; }
    QString heading() const { return _heading; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString _heading;
    QList<QAbstractButton *> _rows;
};

// The lines of the book's details dialog: "label: value" for title, format, path, added, last read and
// progress (one decimal).
QString bookDetailsText(const Book &book, const AppLocalizations &l, const DateTime &now);

} // namespace pagora
