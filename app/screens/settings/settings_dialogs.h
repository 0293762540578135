#pragma once

#include "screens/settings/controller/settings_data_flow.h"
#include "screens/settings/settings_page.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <optional>

class QPlainTextEdit;

namespace pagora {

class TextField;
class TextLabel;

// The body of the backup encryption dialog: the password asked twice, "取消", "不加密" and "确认".
// It stays open while the two fields differ.
class BackupPasswordForm : public QWidget {
    Q_OBJECT
public:
    explicit BackupPasswordForm(QWidget *parent = nullptr);

    // Opens the dialog: nothing when cancelled or dismissed, else the password (none: unencrypted).
    static QCoro::Task<std::optional<std::optional<QString>>> ask(QWidget *anchor);

    TextField *passwordField() const { return _password; }
    TextField *repeatField() const { return _repeat; }
    TextLabel *mismatchLabel() const { return _mismatch; }
    // What a button does.
    void press(BackupPasswordButton button);

private:
    TextField *_password;
    TextField *_repeat;
    TextLabel *_mismatch;
};

// The body of a progress dialog that cannot be dismissed: a turning spinner, with a title and a
// text unless it is the spinner alone.
class ProgressDialogContent : public QWidget {
    Q_OBJECT
public:
    ProgressDialogContent(const QString &title, const QString &text, QWidget *parent = nullptr);
};

// The success sheet after a backup: true when "系统分享" was chosen.
QCoro::Task<bool> showExportSuccessSheet(QWidget *anchor, QString fileName);

// The sheet of log files (70 % of the window high): the chosen file's path, or nothing.
QCoro::Task<std::optional<QString>> chooseLogFileSheet(QWidget *anchor, QList<LogFileEntry> files);

// A log file's text, read-only in a monospaced font, with a copy action.
class LogViewerPage : public SettingsPage {
    Q_OBJECT
public:
    LogViewerPage(const QString &name, const QString &text, QWidget *parent = nullptr);

    QPlainTextEdit *view() const { return _view; }
    QString text() const { return _text; }

signals:
    void copyRequested(const QString &text);

private:
    QString _text;
    QPlainTextEdit *_view;
};

} // namespace pagora
