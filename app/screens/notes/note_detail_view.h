#pragma once

#include "models/note.h"

#include <QWidget>

class QAbstractButton;
class QVBoxLayout;

namespace pagora {

class KitButton;
class TextLabel;

// The detail of one note, the same widget in the portrait sheet and in the landscape pane: a fixed
// heading, then (scrolling) the title, every block, the comment with its edit button, the tags, the
// source with "Back to Book", and the share and delete actions. It only shows the note and reports
// the user's requests; the notes screen runs them.
class NoteDetailView : public QWidget {
    Q_OBJECT
public:
    explicit NoteDetailView(const Note &note, bool isBottomSheet = false, QWidget *parent = nullptr);

    const Note &note() const { return _note; }
    bool isBottomSheet() const { return _isBottomSheet; }
    // Shows another state of the note (after an edit or a reload).
    void setNote(const Note &note);

    KitButton *editCommentButton() const { return _editComment; }
    KitButton *backToBookButton() const { return _backToBook; }
    KitButton *shareButton() const { return _share; }
    QAbstractButton *deleteButton() const { return _delete; }
    QWidget *editTagsChip() const { return _editTags; }
    // The texts shown for the blocks, in order (tests).
    QStringList blockTexts() const;

    QSize sizeHint() const override;

signals:
    void editCommentRequested(const Note &note);
    void editTagsRequested(const Note &note);
    void backToBookRequested(const Note &note);
    void shareRequested(const Note &note);
    void deleteRequested(const Note &note);

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    Note _note;
    bool _isBottomSheet;
    TextLabel *_heading;
    QWidget *_content;
    QVBoxLayout *_contentLayout;
    KitButton *_editComment = nullptr;
    KitButton *_backToBook = nullptr;
    KitButton *_share = nullptr;
    QAbstractButton *_delete = nullptr;
    QWidget *_editTags = nullptr;
    QStringList _blockTexts;
};

} // namespace pagora
