/*
 * Builds the contents of the settings dialogs and bottom sheets, and a page that shows a log as
 * plain text. The functions that ask the user something are coroutines with one pattern: they
 * build a widget, pass it to Dialog::showContent or BottomSheet::show, and wait there. A button's
 * handler looks up the overlay around the widget and calls finish with a QVariant, which comes
 * back as the result of co_await. Each function then turns that value into its own return type,
 * and a value that is not the expected one counts as no choice.
 */
#include "screens/settings/settings_dialogs.h"

#include "l10n/app_localizations.h"
#include "theme/app_scope.h"
#include "widgets/busy_indicator.h"
#include "widgets/icon_button.h"
#include "widgets/kit_button.h"
#include "widgets/list_entry.h"
#include "widgets/overlay.h"
#include "widgets/text_field.h"
#include "widgets/text_label.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pagora {

// The three buttons and Enter in the second field all end in press(), so the two entries are
// compared on one path whichever way the user confirms.
BackupPasswordForm::BackupPasswordForm(QWidget *parent) : QWidget(parent) {
    const AppLocalizations &l = AppLocalizations::of(parent);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *message = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, this);
    message->setWordWrap(true);
    message->setText(
        l.text(QStringLiteral("你可以为备份文件设置一个密码。导入时需输入此密码。"),
               QStringLiteral("You can set a password for the backup. You'll need it when restoring.")));
    _password = new TextField(TextField::Look::outlined, this);
    _password->setPassword(true);
    _password->setPlaceholderText(l.text(QStringLiteral("设置密码（留空则不加密）"),
                                         QStringLiteral("Set password (leave blank to skip)")));
    _repeat = new TextField(TextField::Look::outlined, this);
    _repeat->setPassword(true);
    _repeat->setPlaceholderText(l.text(QStringLiteral("再次输入密码"), QStringLiteral("Repeat password")));
    _mismatch = new TextLabel(TextRole::bodySmall, ColorRole::error, this);
    _mismatch->setWordWrap(true);
    _mismatch->setText(
        l.text(QStringLiteral("两次输入的密码不一致"), QStringLiteral("The passwords do not match")));
    // A hidden widget takes no room in a layout, so the form is shorter until press() shows this
    // label.
    _mismatch->hide();
    layout->addWidget(message);
    layout->addWidget(_password);
    layout->addWidget(_repeat);
    layout->addWidget(_mismatch);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addStretch(1);
    const auto addButton = [&](KitButton::Kind kind, const QString &label, BackupPasswordButton button) {
        auto *b = new KitButton(kind, label, this);
        // The handler copies button because it runs long after addButton's parameter is gone.
        connect(b, &KitButton::clicked, this, [this, button] { press(button); });
        buttons->addWidget(b);
    };
    addButton(KitButton::Kind::text, l.text(texts::cancel), BackupPasswordButton::cancel);
    addButton(KitButton::Kind::text, l.text(QStringLiteral("不加密"), QStringLiteral("No Encryption")),
              BackupPasswordButton::noEncryption);
    addButton(KitButton::Kind::filled, l.text(texts::confirm), BackupPasswordButton::confirm);
    layout->addSpacing(4);
    layout->addLayout(buttons);

    connect(_password, &TextField::submitted, _repeat, [this] { _repeat->setFocus(); });
    connect(_repeat, &TextField::submitted, this, [this] { press(BackupPasswordButton::confirm); });
    // A shown mismatch goes away as soon as the second field changes. Editing only the first field
    // leaves it up until then.
    connect(_repeat->lineEdit(), &QLineEdit::textChanged, _mismatch, &QWidget::hide);
    setFocusProxy(_password);
}

// Reads both fields, lets SettingsDataFlow::choosePassword decide and acts on the result. A
// mismatch keeps the dialog open for another try; the other outcomes finish it with a value that
// ask() decodes, so the map keys here and there must agree. When the form is not inside a dialog,
// those outcomes do nothing.
void BackupPasswordForm::press(BackupPasswordButton button) {
    // Must come before the fields are read below: with "abc" typed in the first field only, this
    // button still passes two empty texts on, not a half-entered password.
    if (button == BackupPasswordButton::noEncryption) {
        _password->setText(QString());
        _repeat->setText(QString());
    }
    const BackupPasswordChoice choice =
        SettingsDataFlow::choosePassword(button, _password->text(), _repeat->text());
    Dialog *dialog = Dialog::of(this);
    switch (choice.kind) {
    case BackupPasswordChoice::Kind::mismatch:
        _mismatch->show();
        _repeat->setFocus();
        return;
    case BackupPasswordChoice::Kind::cancel:
        if (dialog) {
            // An invalid QVariant is not a map, so ask() takes it as cancelled.
            dialog->finish(QVariant());
        }
        return;
    case BackupPasswordChoice::Kind::unencrypted:
        if (dialog) {
            dialog->finish(QVariantMap{{QStringLiteral("encrypt"), false}});
        }
        return;
    case BackupPasswordChoice::Kind::encrypted:
        if (dialog) {
            dialog->finish(QVariantMap{{QStringLiteral("encrypt"), true},
                                       {QStringLiteral("password"), choice.password}});
        }
        return;
    }
}

// The nested optional carries three answers: an empty outer one means cancelled, an outer one
// holding an empty inner one means a backup without encryption, and a filled inner one is the
// password. Callers must test the outer level first.
QCoro::Task<std::optional<std::optional<QString>>> BackupPasswordForm::ask(QWidget *anchor) {
    const AppLocalizations &l = AppLocalizations::of(anchor);
    auto *form = new BackupPasswordForm(anchor);
    const QVariant answer = co_await Dialog::showContent(
        anchor, l.text(QStringLiteral("数据备份加密"), QStringLiteral("Backup Encryption")), form);
    if (answer.typeId() != QMetaType::QVariantMap) {
        co_return std::nullopt;
    }
    const QVariantMap map = answer.toMap();
    if (!map.value(QStringLiteral("encrypt")).toBool()) {
        // The wrapping is spelled out because std::nullopt here would empty the outer optional and
        // read as a cancel.
        co_return std::optional<std::optional<QString>>(std::optional<QString>());
    }
    co_return std::optional<std::optional<QString>>(map.value(QStringLiteral("password")).toString());
}

// Both texts are optional. An empty title leaves out the heading and the accessible name; an empty
// text leaves the spinner alone in its row.
ProgressDialogContent::ProgressDialogContent(const QString &title, const QString &text, QWidget *parent)
    : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    if (!title.isEmpty()) {
        auto *heading = new TextLabel(TextRole::titleLarge, ColorRole::onSurface, this);
        heading->setWordWrap(true);
        heading->setText(title);
        layout->addWidget(heading);
        setAccessibleName(title);
    }
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    auto *spinner = new BusyIndicator(32, this);
    // Alone, the spinner is centred in the whole row. Beside a text it is centred only vertically,
    // and the text's stretch of 1 takes the remaining width.
    row->addWidget(spinner, 0, text.isEmpty() ? Qt::AlignCenter : Qt::AlignVCenter);
    if (!text.isEmpty()) {
        auto *line = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, this);
        line->setWordWrap(true);
        line->setText(text);
        row->addWidget(line, 1);
    }
    layout->addLayout(row);
}

namespace {

// A sheet's content: a heading above what follows, with the sheet's side margins; rows added to the
// column itself span the whole width.
QVBoxLayout *sheetColumn(QWidget *content, const QString &heading) {
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 16);
    layout->setSpacing(12);
    auto *box = new QWidget(content);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(24, 0, 24, 0);
    auto *title = new TextLabel(TextRole::titleLarge, ColorRole::onSurface, box);
    title->setWordWrap(true);
    title->setText(heading);
    boxLayout->addWidget(title);
    layout->addWidget(box);
    content->setAccessibleName(heading);
    return layout;
}

// A column with the sheet's side margins inside a sheet's content.
QVBoxLayout *paddedColumn(QWidget *content, QVBoxLayout *into) {
    auto *box = new QWidget(content);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(24, 0, 24, 0);
    layout->setSpacing(12);
    // The box joins the outer column at once, so its place among the other rows is set by when
    // this function is called, not by when it is filled.
    into->addWidget(box);
    return layout;
}

} // namespace

// Answers true only when the share button was pressed; the sharing itself is left to the caller.
QCoro::Task<bool> showExportSuccessSheet(QWidget *anchor, QString fileName) {
    const AppLocalizations &l = AppLocalizations::of(anchor);
    auto *content = new QWidget(anchor);
    QVBoxLayout *layout =
        paddedColumn(content, sheetColumn(content, l.text(QStringLiteral("备份导出成功"),
                                                          QStringLiteral("Backup exported successfully"))));
    auto *file = new TextLabel(TextRole::bodyMedium, ColorRole::onSurface, content);
    file->setWordWrap(true);
    file->setText(l.text(QStringLiteral("备份文件已生成："), QStringLiteral("Backup file created: ")) +
                  fileName);
    auto *hint = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, content);
    hint->setWordWrap(true);
    hint->setText(
        l.text(QStringLiteral("你可以继续留在应用里，或者手动分享备份文件到其他应用。"),
               QStringLiteral("You can stay in the app, or share the backup file to another app.")));
    layout->addWidget(file);
    layout->addWidget(hint);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto *stay = new KitButton(KitButton::Kind::text,
                               l.text(QStringLiteral("留在应用"), QStringLiteral("Stay in App")), content);
    auto *share = new KitButton(KitButton::Kind::filled,
                                l.text(QStringLiteral("系统分享"), QStringLiteral("Share")), content);
    buttons->addWidget(stay, 1);
    buttons->addWidget(share, 1);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    QObject::connect(stay, &KitButton::clicked, content,
                     [content] { BottomSheet::of(content)->finish(false); });
    QObject::connect(share, &KitButton::clicked, content,
                     [content] { BottomSheet::of(content)->finish(true); });
    const QVariant answer = co_await BottomSheet::show(anchor, content);
    // An invalid QVariant converts to false, so an answer without a value equals staying in the
    // app.
    co_return answer.toBool();
}

// Answers the path of the clicked entry, or none when the sheet ends without one. An empty list
// still opens the sheet, with no rows under the heading.
QCoro::Task<std::optional<QString>> chooseLogFileSheet(QWidget *anchor, QList<LogFileEntry> files) {
    const AppLocalizations &l = AppLocalizations::of(anchor);
    auto *content = new QWidget(anchor);
    QVBoxLayout *layout =
        sheetColumn(content, l.text(QStringLiteral("历史运行日志"), QStringLiteral("Session Logs")));
    auto *scroll = new QScrollArea(content);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list follows the viewport's width, so rows fill it and only the height scrolls.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget(scroll);
    scroll->viewport()->setAutoFillBackground(false);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const LogFileEntry &file : files) {
        auto *row = new ListEntry(QStringLiteral("note"), file.name, file.sizeText, list);
        QObject::connect(row, &ListEntry::clicked, content,
                         [content, path = file.path] { BottomSheet::of(content)->finish(path); });
        rows->addWidget(row);
    }
    // Takes up the spare height, so a few rows stay at the top instead of spreading out.
    rows->addStretch(1);
    scroll->setWidget(list);
    // The list shows the sheet's ground (setWidget had it fill its own).
    list->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    // 70 % of the window's height, heading and handle included.
    const QWidget *window = overlayHost(anchor);
    // In a window 1000 high this is 700 less the handle area. At 300 high, 70 % is only 210, so
    // the minimum of 240 applies and the sheet exceeds its usual share.
    content->setFixedHeight(std::max(240, int(window->height() * 0.7) - BottomSheet::kHandleArea));
    const QVariant answer = co_await BottomSheet::show(anchor, content);
    if (answer.typeId() != QMetaType::QString) {
        co_return std::nullopt;
    }
    co_return answer.toString();
}

// Shows the text read-only and keeps its own copy of it. The page does not touch the clipboard:
// the copy action only emits copyRequested, and whoever opens the page must connect to it.
LogViewerPage::LogViewerPage(const QString &name, const QString &text, QWidget *parent)
    : SettingsPage(parent), _text(text) {
    setTitle(name);
    const AppLocalizations &l = AppLocalizations::of(parent);
    IconButton *copy =
        addAction(QStringLiteral("content_copy"), l.text(QStringLiteral("复制"), QStringLiteral("Copy")));
    _view = new QPlainTextEdit(this);
    _view->setReadOnly(true);
    _view->setFrameShape(QFrame::NoFrame);
    _view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    _view->setFont(mono);
    _view->setPalette(AppScope::themeOf(this).palette());
    _view->setPlainText(text);
    body()->setContentsMargins(16, 16, 16, 16);
    body()->addWidget(_view, 1);
    // Sends the kept string, not the view's text, because QPlainTextEdit normalises line endings
    // and would not return exactly what it was given.
    connect(copy, &IconButton::clicked, this, [this] { emit copyRequested(_text); });
}

} // namespace pagora
