#include "support/file_dialogs.h"

#include "support/await.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QTest>
#include <algorithm>

namespace pagora::test {
namespace {

// The dialogs handed to answerFileDialog, while they live.
QList<QPointer<QFileDialog>> &answered() {
    static QList<QPointer<QFileDialog>> dialogs;
    return dialogs;
}

bool wasAnswered(const QFileDialog *dialog) {
    answered().removeAll(nullptr);
    return std::any_of(answered().cbegin(), answered().cend(),
                       [dialog](const QPointer<QFileDialog> &seen) { return seen == dialog; });
}

QList<QFileDialog *> openFileDialogs() {
    QList<QFileDialog *> open;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(window); dialog && dialog->isVisible()) {
            open.append(dialog);
        }
    }
    return open;
}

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

// The list of files the dialog shows (as a list or with details).
QAbstractItemView *shownList(QFileDialog *dialog) {
    for (const char *name : {"listView", "treeView"}) {
        auto *view = dialog->findChild<QAbstractItemView *>(QString::fromLatin1(name));
        if (view && view->isVisible()) {
            return view;
        }
    }
    return nullptr;
}

// The entry of that name in the folder the view shows, once the folder's listing has it.
QModelIndex itemNamed(QAbstractItemView *view, const QString &name) {
    const QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex item = model->index(row, 0, view->rootIndex());
        if (item.data().toString() == name) {
            return item;
        }
    }
    return {};
}

// Gives the answer; false when the dialog could not be answered that way.
bool answer(QFileDialog *dialog, FileDialogAnswer how, const QString &path) {
    switch (how) {
    case FileDialogAnswer::selectAndAccept: {
        // As a user does: go to the file's folder, click the file in the list once it is listed (a
        // new file's name is written into the name field instead), then press Open (Save, Choose)
        // once it is enabled.
        const QFileInfo file(path);
        dialog->setDirectory(file.absolutePath());
        if (file.exists()) {
            QAbstractItemView *view = shownList(dialog);
            QModelIndex item;
            if (!view || !waitUntil([&] { return (item = itemNamed(view, file.fileName())).isValid(); })) {
                return false;
            }
            view->scrollTo(item);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
        } else if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
            name->setText(file.fileName());
        } else {
            return false;
        }
        QAbstractButton *accept = buttonOf(dialog, QDialogButtonBox::AcceptRole);
        if (!accept || !waitUntil([&] { return accept->isEnabled(); })) {
            return false;
        }
        accept->click();
        return true;
    }
    case FileDialogAnswer::typeAndEnter: {
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name) {
            return false;
        }
        // The dialog has the keyboard, its name field the focus: only then does the dialog leave the
        // typed text alone (without the focus, it puts the name of the file the text matches there).
        dialog->activateWindow();
        name->setFocus();
        if (!waitUntil([&] { return name->hasFocus(); })) {
            return false;
        }
        name->selectAll();
        QTest::keyClick(name, Qt::Key_Backspace);
        QTest::keyClicks(name, path);
        // Enter goes where the keyboard is. While the completion list that typing opens shows, it
        // has the keyboard, and Enter only closes it; the next Enter reaches the field, and the
        // dialog takes it. The list can come up again whenever the folder's listing arrives, so no
        // event is processed between the two.
        QWidget *list = name->completer() ? name->completer()->popup() : nullptr;
        if (list && list->isVisible()) {
            QTest::keyClick(list, Qt::Key_Return);
        }
        QTest::keyClick(name, Qt::Key_Return);
        return true;
    }
    case FileDialogAnswer::cancel:
        if (QAbstractButton *cancel = buttonOf(dialog, QDialogButtonBox::RejectRole)) {
            cancel->click();
            return true;
        }
        return false;
    }
    return false;
}

} // namespace

QFileDialog *waitForFileDialog() {
    QFileDialog *found = nullptr;
    waitUntil([&] {
        for (QFileDialog *dialog : openFileDialogs()) {
            if (!wasAnswered(dialog)) {
                found = dialog;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool answerFileDialog(FileDialogAnswer how, const QString &path) {
    QPointer<QFileDialog> dialog = waitForFileDialog();
    if (!dialog) {
        return false;
    }
    answered().append(dialog);
    // Answering hides the dialog at once (its `finished`); the app deletes it later.
    if (answer(dialog, how, path) && (!dialog || !dialog->isVisible())) {
        return true;
    }
    // Cancelled and gone before the test goes on: whoever waits for it is answered (the answer is
    // queued at once) while what it answers to still exists.
    if (dialog) {
        dialog->reject();
    }
    QCoreApplication::processEvents();
    waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !dialog;
    });
    return false;
}

void cancelOpenFileDialogs() {
    for (QFileDialog *dialog : openFileDialogs()) {
        answered().append(dialog);
        dialog->reject();
    }
}

} // namespace pagora::test
