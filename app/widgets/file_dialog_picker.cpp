#include "widgets/file_dialog_picker.h"

#include "widgets/pick_answer_script.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace pagora {

QList<PickedFile> pickedFiles(const QStringList &paths) {
    QList<PickedFile> files;
    for (const QString &path : paths) {
        files.append(PickedFile{path, QFileInfo(path).fileName()});
    }
    return files;
}

QCoro::Task<QStringList> chooseExistingFiles(bool several, QString nameFilter, QString directory) {
    if (std::optional<QStringList> scripted = nextScriptedPick()) {
        co_return several ? *scripted : scripted->mid(0, 1);
    }
    QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (!nameFilter.isEmpty()) {
        dialog->setNameFilter(nameFilter);
    }
    dialog->setDirectory(directory);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog || result != QDialog::Accepted) {
        co_return QStringList();
    }
    co_return dialog->selectedFiles();
}

QCoro::Task<QList<PickedFile>> FileDialogPicker::pickFiles() {
    const QStringList paths = co_await chooseExistingFiles(
        true, QString(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    co_return pickedFiles(paths);
}

QCoro::Task<std::optional<QString>> FileDialogPicker::pickDirectory() {
    if (std::optional<QStringList> scripted = nextScriptedPick()) {
        co_return scripted->isEmpty() ? std::nullopt : std::optional<QString>(scripted->first());
    }
    QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        co_return std::nullopt;
    }
    co_return dialog->selectedFiles().first();
}

} // namespace pagora
