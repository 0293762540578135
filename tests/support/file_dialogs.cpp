#include "support/file_dialogs.h"

#include "support/await.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFileInfo>
#include <QPointer>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

namespace pagora::test {
namespace {

QAbstractButton *buttonOf(QFileDialog *dialog, QDialogButtonBox::ButtonRole role) {
    auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    if (!box) {
        return nullptr;
    }
    for (QAbstractButton *button : box->buttons()) {
        if (box->buttonRole(button) == role) {
            return button;
        }
    }
    return nullptr;
}

} // namespace

QFileDialog *waitForFileDialog() {
    QFileDialog *found = nullptr;
    waitUntil([&] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QFileDialog *>(window); dialog && dialog->isVisible()) {
                found = dialog;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool answerFileDialog(FileDialogAnswer how, const QString &path) {
    QFileDialog *dialog = waitForFileDialog();
    if (!dialog) {
        return false;
    }
    switch (how) {
    case FileDialogAnswer::selectAndAccept: {
        // As a user does: go to the file's folder, pick the file, press the button once it is enabled.
        const QFileInfo file(path);
        dialog->setDirectory(file.absolutePath());
        dialog->selectFile(file.fileName());
        QAbstractButton *accept = buttonOf(dialog, QDialogButtonBox::AcceptRole);
        if (!accept || !waitUntil([&] { return accept->isEnabled(); })) {
            return false;
        }
        accept->click();
        break;
    }
    case FileDialogAnswer::typeAndEnter: {
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name) {
            return false;
        }
        name->setFocus();
        name->selectAll();
        QTest::keyClick(name, Qt::Key_Backspace);
        QTest::keyClicks(name, path);
        // The first Enter may only close the completion list that typing opened; a user then presses
        // Enter again.
        QPointer<QFileDialog> open(dialog);
        for (int press = 0; press < 2 && open && open->isVisible(); ++press) {
            QWidget *popup = name->completer() ? name->completer()->popup() : nullptr;
            QTest::keyClick(popup && popup->isVisible() ? popup : static_cast<QWidget *>(name), Qt::Key_Return);
            QCoreApplication::processEvents();
        }
        break;
    }
    case FileDialogAnswer::cancel:
        buttonOf(dialog, QDialogButtonBox::RejectRole)->click();
        break;
    }
    return true;
}

} // namespace pagora::test
