#include "widgets/file_dialog_picker.h"

#include "core/app_exception.h"
#include "core/paths.h"
#include "widgets/dialog_answer.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

namespace pagora {

namespace {

// The dialogs are made outside the coroutines that await them: GCC 12 cannot keep initialiser
// lists in a coroutine frame.
QFileDialog *newFileDialog(QFileDialog::AcceptMode mode, QFileDialog::FileMode fileMode,
                           const QString &folder) {
    auto *dialog = new QFileDialog(QApplication::activeWindow());
    // The dialog writes the folders it visited to Qt's own settings file as it goes (a new file each
    // time): the folders the user's books and backups lie in are the user's alone, like the library.
    QObject::connect(dialog, &QObject::destroyed, [] {
        try {
            makePrivate(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName());
        } catch (const AppException &) {
            // Left as Qt wrote it.
        }
    });
    dialog->setAcceptMode(mode);
    dialog->setFileMode(fileMode);
    dialog->setDirectory(folder);
    return dialog;
}

QFileDialog *newSaveDialog(const QString &fileName, const QString &folder) {
    QFileDialog *dialog = newFileDialog(QFileDialog::AcceptSave, QFileDialog::AnyFile, folder);
    const QString suffix = QFileInfo(fileName).suffix();
    if (!suffix.isEmpty()) {
        dialog->setNameFilters(nameFiltersFor(FileKind{suffix.toUpper(), {suffix}}));
        dialog->setDefaultSuffix(suffix);
    }
    dialog->selectFile(fileName);
    return dialog;
}

} // namespace

QList<PickedFile> pickedFiles(const QStringList &paths) {
    QList<PickedFile> files;
    for (const QString &path : paths) {
        files.append(PickedFile{path, QFileInfo(path).fileName()});
    }
    return files;
}

QString dialogFolder(QStandardPaths::StandardLocation preferred) {
    // A folder that does not exist would leave the dialog in the process's working folder.
    for (const QStandardPaths::StandardLocation location : {preferred, QStandardPaths::DocumentsLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            return folder;
        }
    }
    return QDir::homePath();
}

QStringList nameFiltersFor(const FileKind &kind) {
    QStringList patterns;
    for (const QString &extension : kind.extensions) {
        patterns << QStringLiteral("*.") + extension.toLower();
    }
    for (const QString &extension : kind.extensions) {
        patterns << QStringLiteral("*.") + extension.toUpper();
    }
    return {kind.name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'),
            QFileDialog::tr("All Files (*)")};
}

QCoro::Task<QStringList> chooseExistingFiles(bool several, FileKind kind, QString folder) {
    QFileDialog *dialog = newFileDialog(
        QFileDialog::AcceptOpen, several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile, folder);
    dialog->setNameFilters(nameFiltersFor(kind));
    const std::optional<QStringList> chosen = co_await askDialog(dialog, &QFileDialog::selectedFiles);
    co_return chosen.value_or(QStringList());
}

QCoro::Task<std::optional<QString>> chooseSaveTarget(QString fileName, QString folder) {
    QFileDialog *dialog = newSaveDialog(fileName, folder);
    const std::optional<QStringList> chosen = co_await askDialog(dialog, &QFileDialog::selectedFiles);
    if (!chosen || chosen->isEmpty()) {
        co_return std::nullopt;
    }
    co_return chosen->constFirst();
}

QCoro::Task<QList<PickedFile>> FileDialogPicker::pickFiles(FileKind kind) {
    const QStringList paths = co_await chooseExistingFiles(true, std::move(kind), dialogFolder());
    co_return pickedFiles(paths);
}

QCoro::Task<std::optional<QString>> FileDialogPicker::pickDirectory() {
    QFileDialog *dialog = newFileDialog(QFileDialog::AcceptOpen, QFileDialog::Directory, dialogFolder());
    dialog->setOption(QFileDialog::ShowDirsOnly);
    const std::optional<QStringList> chosen = co_await askDialog(dialog, &QFileDialog::selectedFiles);
    if (!chosen || chosen->isEmpty()) {
        co_return std::nullopt;
    }
    co_return chosen->constFirst();
}

} // namespace pagora
