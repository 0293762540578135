#pragma once

#include "models/book.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>

class QTimer;

namespace pagora {

// The entrance of the first grid items after the first load.
struct GridEntryAnimation {
    static constexpr int kDurationMs = 600;
    static constexpr int kAnimatedItems = 12;
    // How far moved-in item `index` is (0 to 1) at the controller value `value` (0 to 1).
    static qreal compute(qreal value, bool completed, bool reducedMotion, int index);
    // How far an item at entrance `t` is shifted down, in logical pixels.
    static qreal offsetFor(qreal t) { return (1.0 - t) * 8.0; }
};

class CoverImageCache;
class PropertyAnimator;

// The books the shelf shows, one row each.
class BookListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setBooks(QList<Book> books);
    const QList<Book> &books() const { return _books; }
    const Book &bookAt(int row) const { return _books[row]; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // The title (display and accessible text) of a row.
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<Book> _books;
};

// The shelf's view of books: a grid of covers (3 columns in portrait, 5 in landscape, cells of
// width-to-height 0.65, 16 apart) or a list of cards. Only the items in sight are painted.
//
// Desktop forms of touch: a click opens a book (a tap), a right click, the Menu key or a press held
// for 500 ms asks for its management (a long press); arrows move between books and Enter opens
// the current one; the wheel and touchpad scroll.
class BookShelfView : public QListView {
    Q_OBJECT
    Q_PROPERTY(qreal entranceValue READ entranceValue WRITE setEntranceValue)
    Q_PROPERTY(qreal pressValue READ pressValue WRITE setPressValue)
public:
    static constexpr int kSpacing = 16;
    static constexpr qreal kCellRatio = 0.65;
    static constexpr int kListRowHeight = 64 + 2 * 12;

    BookShelfView(CoverImageCache &covers, QWidget *parent = nullptr);

    BookListModel *books() const { return _model; }
    void setGridMode(bool grid);
    bool isGridMode() const { return _grid; }
    // 3 columns when false (portrait), 5 when true.
    void setLandscape(bool landscape);
    int columns() const { return _landscape ? 5 : 3; }
    // The size of one grid cell, spacing excluded.
    QSize cellSize() const;

    // The entrance of the first grid items: runs once, over 600 ms (at once with reduced motion).
    void startEntrance(bool reducedMotion);
    qreal entranceValue() const { return _entranceValue; }
    void setEntranceValue(qreal value);
    bool entranceCompleted() const { return _entranceCompleted; }
    bool reducedMotion() const { return _reducedMotion; }

    // How far the pressed row is pressed in (0 to 1), and which row that is (-1: none).
    int pressedRow() const { return _pressedRow; }
    qreal pressValue() const { return _pressValue; }
    void setPressValue(qreal value);
    // Whether the current item shows its focus ring (it was reached with the keyboard).
    bool showsFocusRing() const { return _keyboardFocus && hasFocus(); }

    CoverImageCache &covers() const { return _covers; }

signals:
    void openRequested(const Book &book);
    void manageRequested(const Book &book);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void relayout();
    void cancelPress();

    CoverImageCache &_covers;
    BookListModel *_model;
    QStyledItemDelegate *_gridDelegate;
    QStyledItemDelegate *_listDelegate;
    qreal _entranceValue = 0.0;
    qreal _pressValue = 0.0;
    PropertyAnimator *_entrance;
    PropertyAnimator *_press;
    QTimer *_longPress;
    QPoint _pressPos;
    int _pressedRow = -1;
    bool _tapPossible = false;
    bool _grid = true;
    bool _landscape = false;
    bool _entranceCompleted = false;
    bool _reducedMotion = false;
    bool _keyboardFocus = false;
    std::optional<int64_t> _currentBookId; // across a reset of the books
};

} // namespace pagora
