#pragma once

#include "widgets/overlay.h"

#include <QCoro/QCoroTask>
#include <optional>

namespace pagora {

class TextField;

// What an input dialog shows besides its field and buttons.
struct InputDialogOptions {
    QString title;
    QString message;
    QString hint;
    // The field hides what is typed, showing "•" per character.
    bool password = false;
};

// A centred dialog with one text field and two buttons, by default without a heading: the field
// takes the focus at once with all of its text selected; Enter or the confirm button answers the
// text exactly as typed, the cancel button, Escape or a tap outside answer nothing.
class InputDialog : public CentredDialog {
    Q_OBJECT
public:
    static QCoro::Task<std::optional<QString>> show(QWidget *anchor, const QString &text,
                                                    const QString &cancelLabel, const QString &confirmLabel,
                                                    const InputDialogOptions &options = {});

    // The dialog shown now, if any (tests answer it).
    static InputDialog *current();
    TextField *field() const { return _field; }
    void confirm();

private:
    InputDialog(QWidget *anchor, const QString &text, const QString &cancelLabel, const QString &confirmLabel,
                const InputDialogOptions &options);

    TextField *_field;
};

} // namespace pagora
