/*
 * A centred dialog around one text field, with optional title and message above it and a cancel
 * and a confirm button below. show builds and opens it, puts the focus in the field and waits for
 * the answer handed to finish. Confirming hands over the field's text and cancelling hands over
 * nothing, so an empty text that was confirmed stays distinct from a cancel.
 */
#include "widgets/input_dialog.h"

#include "widgets/kit_button.h"
#include "widgets/text_field.h"
#include "widgets/text_label.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace pagora {
namespace {

// Weak, so it becomes null when the dialog is destroyed; a newer dialog replaces an older one
// here.
QPointer<InputDialog> &shown() {
    static QPointer<InputDialog> dialog;
    return dialog;
}

} // namespace

InputDialog::InputDialog(QWidget *anchor, const QString &text, const QString &cancelLabel,
                         const QString &confirmLabel, const InputDialogOptions &options)
    : CentredDialog(anchor, 280, 400) {
    QWidget *panel = this->panel();
    // The look is fixed at construction: a password field is outlined, any other is borderless.
    _field = new TextField(options.password ? TextField::Look::outlined : TextField::Look::borderless, panel);
    _field->setText(text);
    _field->setPlaceholderText(options.hint);
    _field->setPassword(options.password);
    _field->lineEdit()->selectAll();
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(16);
    // An empty title adds no label at all, so no blank line or extra 16 px of spacing is left
    // above the field. Only a title gives the dialog its accessible name here.
    if (!options.title.isEmpty()) {
        auto *title = new TextLabel(TextRole::headlineSmall, ColorRole::onSurface, panel);
        title->setText(options.title);
        title->setWordWrap(true);
        layout->addWidget(title);
        setAccessibleName(options.title);
    }
    if (!options.message.isEmpty()) {
        auto *message = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, panel);
        message->setText(options.message);
        message->setWordWrap(true);
        layout->addWidget(message);
    }
    layout->addWidget(_field);
    auto *row = new QHBoxLayout();
    row->setSpacing(8);
    row->addStretch(1);
    auto *cancel = new KitButton(KitButton::Kind::text, cancelLabel, panel);
    auto *ok = new KitButton(KitButton::Kind::text, confirmLabel, panel);
    row->addWidget(cancel);
    row->addWidget(ok);
    layout->addLayout(row);
    // Finishing without a value is what show reads as a cancel.
    connect(cancel, &KitButton::clicked, this, [this] { finish(); });
    connect(ok, &KitButton::clicked, this, &InputDialog::confirm);
    // Submitting from the field and clicking the confirm button share one path, so both give the
    // same answer.
    connect(_field, &TextField::submitted, this, &InputDialog::confirm);
    shown() = this;
}

QCoro::Task<std::optional<QString>> InputDialog::show(QWidget *anchor, const QString &text,
                                                      const QString &cancelLabel, const QString &confirmLabel,
                                                      const InputDialogOptions &options) {
    auto *dialog = new InputDialog(anchor, text, cancelLabel, confirmLabel, options);
    // Guards against the field being destroyed while open() runs; the pointer is then null and the
    // focus step is skipped.
    QPointer<TextField> field(dialog->_field);
    auto opened = dialog->open();
    if (field) {
        field->setFocus(Qt::OtherFocusReason);
        // Selected again after the focus moves, so the first key typed replaces the whole text.
        field->lineEdit()->selectAll();
    }
    const QVariant answer = co_await std::move(opened);
    // Tests validity, not emptiness: a confirmed empty string is a valid answer and comes back as
    // an empty string.
    if (!answer.isValid()) {
        co_return std::nullopt;
    }
    co_return answer.toString();
}

InputDialog *InputDialog::current() {
    return shown();
}

void InputDialog::confirm() {
    // The text goes out as typed, neither trimmed nor checked; callers that need a non-empty value
    // must test it.
    finish(_field->text());
}

} // namespace pagora
