#pragma once

#include "widgets/overlay.h"

#include <optional>

namespace pagora {

class TextArea;

// The dialog that edits a note's comment: a title, a five-line field filled with the current comment,
// Cancel and Save. Save answers the field's text trimmed; any other way of closing answers nothing.
class NoteCommentDialog : public CentredDialog {
    Q_OBJECT
public:
    static QCoro::Task<std::optional<QString>> show(QWidget *anchor, const QString &comment);

    // The dialog shown now, if any (tests answer it).
    static NoteCommentDialog *current();
    TextArea *field() const { return _field; }
    void save();

private:
    NoteCommentDialog(QWidget *anchor, const QString &comment);

    TextArea *_field;
};

} // namespace pagora
