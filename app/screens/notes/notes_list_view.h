#pragma once

#include "models/note.h"
#include "screens/notes/controller/notes_controller.h"
#include "screens/notes/controller/notes_state.h"

#include <QAbstractListModel>
#include <QCache>
#include <QImage>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <memory>

namespace pagora {

struct ThemeData;

// One row of the notes list: a book's section header or a note's card.
struct NotesListEntry {
    enum class Kind { header, card };
    Kind kind = Kind::card;
    // The section's book (headers), the note's book (cards).
    int64_t bookId = -1;
    // "Walden (3)" (headers).
    QString title;
    bool expanded = false;
    // The card's note.
    int64_t noteId = 0;

    bool operator==(const NotesListEntry &) const = default;
};

// The rows of the list: grouped, a header per section and the cards of open sections; flat, every
// card.
QList<NotesListEntry> notesListEntries(const NotesState &state);

// The rows of the list, shown a page at a time: the view asks for the next page (fetchMore) when it is
// scrolled to the end of the rows shown. Only the cards shown hold their whole note.
class NotesListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kPageSize = 30;

    NotesListModel(NotesController &notes, QObject *parent);

    // Every row, shown or not yet. The rows shown so far stay shown (at least a page); the notes of
    // their cards are read again when `reread`, else only those not read yet.
    void setEntries(QList<NotesListEntry> entries, bool reread);
    const QList<NotesListEntry> &entries() const { return _entries; }
    const NotesListEntry &entryAt(int row) const { return _entries[row]; }
    // The note of a card as last read; an empty note (id 0) when it was gone by then.
    const Note &noteAt(int row) const;

    // The rows shown.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // The card's title or the header's text (display and accessible text).
    QVariant data(const QModelIndex &index, int role) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

private:
    // The notes of the cards among the first `rows` rows of `entries`: those of `kept` as they are,
    // the others read from the store.
    QHash<int64_t, Note> readCards(const QList<NotesListEntry> &entries, int rows,
                                   const QHash<int64_t, Note> &kept) const;

    NotesController &_notes;
    QList<NotesListEntry> _entries;
    int _shown = 0;
    QHash<int64_t, Note> _cards;
};

// A paragraph laid out for a card: at most `maxLines` lines with the given line height, the last
// shown line ending in an ellipsis when text is left over, highlights as format ranges. What is
// measured is what is drawn.
class CardParagraph {
public:
    CardParagraph(const QString &text, const QFont &font, qreal width, qreal lineHeight, int maxLines,
                  const QList<TextRange> &highlights, const QColor &highlightText);
    qreal height() const { return _lines * _lineHeight; }
    int lineCount() const { return _lines; }
    bool isElided() const { return bool(_last); }
    // The text of the lines drawn (the last one with its ellipsis), for tests.
    QString shownText() const;
    void draw(QPainter &painter, const QPointF &topLeft, const QColor &color) const;

private:
    void layOut(QTextLayout &layout, int lines, qreal width) const;

    qreal _lineHeight;
    int _lines = 0;
    std::shared_ptr<QTextLayout> _main;
    std::shared_ptr<QTextLayout> _last;
};

// Paints the rows: section headers and note cards (title, block previews with the search text
// highlighted, comment, tag labels, source and time).
class NoteCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit NoteCardDelegate(QListView *view);

    void setQuery(const QString &query);
    const QString &query() const { return _query; }
    // "批注: " or "Annotation: ", before a card's comment.
    void setAnnotationPrefix(const QString &prefix);
    void clearCaches();

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    static constexpr int kHeaderHeight = 48;
    static constexpr int kOuterMargin = 12;
    static constexpr int kPadding = 16;

private:
    // Lays out (and, with a painter, draws) a card's content at the card's inner top-left; gives its
    // height.
    qreal layOutCard(const Note &note, qreal width, const ThemeData &theme, QPainter *painter,
                     QPointF origin) const;
    QImage previewImage(const QByteArray &bytes, const QSize &size) const;

    QListView *_view;
    QString _query;
    QString _annotationPrefix;
    mutable QCache<QString, QImage> _images{24};
    mutable QHash<QString, int> _heights;
};

// The list of the notes screen. A click on a card or Enter opens it; on a header it opens or closes
// the section.
class NotesListView : public QListView {
    Q_OBJECT
public:
    explicit NotesListView(NotesController &notes, QWidget *parent = nullptr);

    NotesListModel *entries() const { return _model; }
    NoteCardDelegate *delegate() const { return _delegate; }

signals:
    void noteActivated(const Note &note);
    void headerActivated(int64_t bookId);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void activate(const QModelIndex &index);

    NotesListModel *_model;
    NoteCardDelegate *_delegate;
};

} // namespace pagora
