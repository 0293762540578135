#pragma once

#include "widgets/overlay.h"

#include <QCoro/QCoroTask>
#include <optional>

namespace pagora {

class ScaleEffect;
class TextField;

// A centred dialog with one text field and two buttons, without a heading: the field takes the focus
// at once with all of its text selected; Enter or the confirm button answers the text, the cancel
// button, Escape or a tap outside answer nothing.
class InputDialog : public Overlay {
    Q_OBJECT
public:
    static QCoro::Task<std::optional<QString>> show(QWidget *anchor, const QString &text,
                                                    const QString &cancelLabel, const QString &confirmLabel);

    // The dialog shown now, if any (tests answer it).
    static InputDialog *current();
    TextField *field() const { return _field; }
    void confirm();

protected:
    void layoutPanel(qreal v) override;

private:
    InputDialog(QWidget *anchor, const QString &text, const QString &cancelLabel,
                const QString &confirmLabel);

    TextField *_field;
    ScaleEffect *_effect;
};

} // namespace pagora
