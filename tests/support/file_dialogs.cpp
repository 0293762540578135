#include "support/file_dialogs.h"

#include "support/await.h"

#include <QAbstractButton>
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
        dialog->selectFile(path);
        QAbstractButton *accept = buttonOf(dialog, QDialogButtonBox::AcceptRole);
        if (!accept || !accept->isEnabled()) {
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
        QTest::keyClick(name, Qt::Key_Return);
        break;
    }
    case FileDialogAnswer::cancel:
        buttonOf(dialog, QDialogButtonBox::RejectRole)->click();
        break;
    }
    return true;
}

} // namespace pagora::test
