/*
 * Builds the comment editor and turns the way it closes into an optional string. Save finishes the
 * dialog with the trimmed text and Cancel finishes it without a value; show() awaits that answer
 * and maps a missing one to nullopt. The constructor also records the dialog in a static pointer,
 * which current() reads.
 */
#include "screens/notes/note_comment_dialog.h"

#include "core/text.h"
#include "l10n/app_localizations.h"
#include "widgets/kit_button.h"
#include "widgets/text_area.h"
#include "widgets/text_label.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace pagora {
namespace {

// The QPointer turns null by itself when the dialog is destroyed, so nothing has to unregister it.
// A dialog made later replaces the earlier one.
QPointer<NoteCommentDialog> &shown() {
    static QPointer<NoteCommentDialog> dialog;
    return dialog;
}

} // namespace

NoteCommentDialog::NoteCommentDialog(QWidget *anchor, const QString &comment)
    : CentredDialog(anchor, 280, 480) {
    const AppLocalizations &l = AppLocalizations::of(anchor);
    const QString title = l.text(QStringLiteral("编辑笔记"), QStringLiteral("Edit Note"));
    setAccessibleName(title);
    QWidget *panel = this->panel();
    auto *heading = new TextLabel(TextRole::headlineSmall, ColorRole::onSurface, panel);
    heading->setText(title);
    _field = new TextArea(5, 5, panel);
    _field->setPlaceholderText(l.text(QStringLiteral("写下你的理解和感悟..."), QStringLiteral("Write your thoughts...")));
    _field->setText(comment);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    layout->addWidget(heading);
    layout->addWidget(_field);
    auto *row = new QHBoxLayout();
    row->setSpacing(8);
    row->addStretch(1);
    auto *cancel = new KitButton(KitButton::Kind::text, l.text(texts::cancel), panel);
    auto *save = new KitButton(KitButton::Kind::text, l.text(QStringLiteral("保存"), QStringLiteral("Save")), panel);
    row->addWidget(cancel);
    row->addWidget(save);
    layout->addLayout(row);
    connect(cancel, &KitButton::clicked, this, [this] { finish(); });
    connect(save, &KitButton::clicked, this, &NoteCommentDialog::save);
    shown() = this;
}

QCoro::Task<std::optional<QString>> NoteCommentDialog::show(QWidget *anchor, const QString &comment) {
    auto *dialog = new NoteCommentDialog(anchor, comment);
    QPointer<TextArea> field(dialog->_field);
    // The field takes the focus between opening and awaiting, because the await below does not
    // return until the dialog has closed.
    auto opened = dialog->open();
    if (field) {
        field->setFocus(Qt::OtherFocusReason);
    }
    const QVariant answer = co_await std::move(opened);
    // Only a missing answer means "leave the comment alone". Saving an emptied field answers an
    // empty string, which is still a valid value and reaches the caller as such.
    if (!answer.isValid()) {
        co_return std::nullopt;
    }
    co_return answer.toString();
}

NoteCommentDialog *NoteCommentDialog::current() {
    return shown();
}

void NoteCommentDialog::save() {
    finish(trimUnicode(_field->text()));
}

} // namespace pagora
