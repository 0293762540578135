#pragma once

#include "screens/readers/v3/controller/reader_toc.h"
#include "widgets/kit_abstract_button.h"

#include <QList>
#include <QWidget>
#include <vector>

class QScrollArea;

namespace pagora {

// One row of the contents: the entry's title ("未命名章节" / "Unnamed Chapter" when it has none) and,
// under it, its href when it has one; inset by its depth.
class ReaderTocTile : public KitAbstractButton {
    Q_OBJECT
public:
    ReaderTocTile(const TocRow &row, QWidget *parent = nullptr);

    QString title() const;
    const QString &subtitle() const { return _row.entry.href; }
    // The left inset of the texts.
    int indent() const { return tocRowIndent(_row.depth); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    TocRow _row;
};

// The book's contents as one list, indented by depth, opening at its top; no entry is marked. Shown in a
// BottomSheet: choosing a row closes it with the row's index.
class ReaderTocSheet : public QWidget {
    Q_OBJECT
public:
    explicit ReaderTocSheet(std::vector<TocRow> rows, QWidget *parent = nullptr);

    const std::vector<TocRow> &rows() const { return _rows; }
    QList<ReaderTocTile *> tiles() const { return _tiles; }
    QScrollArea *scrollArea() const { return _scroll; }

    QSize sizeHint() const override;

private:
    std::vector<TocRow> _rows;
    QList<ReaderTocTile *> _tiles;
    QScrollArea *_scroll;
};

} // namespace pagora
