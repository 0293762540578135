/*
 * Runs the file dialog picker against the QFileDialog it opens, with the test playing the user.
 * Each pick is a coroutine that is started detached, so control comes back to the test while the
 * dialog is still open. The test then finds or answers the dialog, and waits for a flag the
 * coroutine sets as its last step before it looks at the result. The second test builds up the
 * home folder step by step and checks which folder and name filters a new dialog starts with.
 */
#include "core/task.h"
#include "support/await.h"
#include "support/file_dialogs.h"
#include "support/temp_dir.h"
#include "widgets/file_dialog_picker.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <gtest/gtest.h>

using namespace pagora;
using test::FileDialogAnswer;

namespace {

class FileDialogsTest : public test::TempDirTest {
protected:
    // A test that stops at a failed assertion can leave its dialog open, so dialogs are cancelled
    // first and the base class tears down after that.
    void TearDown() override {
        test::cancelOpenFileDialogs();
        test::TempDirTest::TearDown();
    }
    static int fileDialogsAlive() {
        // A widget released with deleteLater stays in the top-level list until its deferred delete
        // is delivered. Delivering those first means the count holds only dialogs that nobody has
        // let go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        int alive = 0;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            alive += qobject_cast<QFileDialog *>(window) ? 1 : 0;
        }
        return alive;
    }
};

// The dialog's answer reaches the picker whichever way the user gives it, and the dialog is gone
// afterwards.
TEST_F(FileDialogsTest, ThePickerGetsWhatTheUserAnsweredAndTheDialogGoes) {
    const QString book = writeFile(QStringLiteral("books/a book.epub"), "x");
    const QString folder = QFileInfo(book).absolutePath();
    FileDialogPicker picker;
    const FileKind books{QStringLiteral("Books"), {QStringLiteral("epub")}};
    const struct {
        const char *name;
        bool directory;
        FileDialogAnswer how;
        QString path;
        QString expected; // empty: nothing picked
    } cases[] = {
        {"a file selected, Open", false, FileDialogAnswer::selectAndAccept, book, book},
        {"a file typed, Enter", false, FileDialogAnswer::typeAndEnter, book, book},
        {"files cancelled", false, FileDialogAnswer::cancel, QString(), QString()},
        {"a folder selected, Choose", true, FileDialogAnswer::selectAndAccept, folder, folder},
        {"a folder typed, Enter", true, FileDialogAnswer::typeAndEnter, folder, folder},
        {"folder cancelled", true, FileDialogAnswer::cancel, QString(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QString> picked;
        bool done = false;
        // The coroutine reaches its captures through this lambda object, so the lambda and the
        // locals it refers to have to outlive it. Waiting for done keeps the loop from moving on
        // too early.
        auto pick = [&]() -> QCoro::Task<> {
            if (c.directory) {
                picked = co_await picker.pickDirectory();
            } else {
                const QList<PickedFile> files = co_await picker.pickFiles(books);
                // An empty list becomes nullopt, the same shape a cancelled folder pick gives, so
                // one comparison serves both kinds of dialog.
                picked = files.isEmpty() ? std::nullopt : std::optional<QString>(files.constFirst().path);
            }
            done = true;
        };
        detach(pick());
        ASSERT_TRUE(test::answerFileDialog(c.how, c.path));
        ASSERT_TRUE(test::waitUntil([&] { return done; }));
        EXPECT_EQ(picked.value_or(QString()), c.expected);
        EXPECT_EQ(fileDialogsAlive(), 0);
    }
}

// Dialogs open in a folder that exists, never the process's working folder, and offer the caller's
// kind of file first and every file beside it.
TEST_F(FileDialogsTest, DialogsOpenInDocumentsElseHomeWithTheCallersKindFirst) {
    const QString home = QDir::homePath();
    EXPECT_EQ(dialogFolder(), home) << "no Documents folder yet";
    EXPECT_EQ(dialogFolder(QStandardPaths::PicturesLocation), home);
    // The order matters: Pictures resolves to home, then to Documents, then to its own folder, as
    // each one comes to exist.
    QDir().mkpath(home + QStringLiteral("/Documents"));
    EXPECT_EQ(dialogFolder(), home + QStringLiteral("/Documents"));
    EXPECT_EQ(dialogFolder(QStandardPaths::PicturesLocation), home + QStringLiteral("/Documents"));
    QDir().mkpath(home + QStringLiteral("/Pictures"));
    EXPECT_EQ(dialogFolder(QStandardPaths::PicturesLocation), home + QStringLiteral("/Pictures"));

    FileDialogPicker picker;
    const FileKind books{QStringLiteral("Books"), {QStringLiteral("epub"), QStringLiteral("txt")}};
    bool done = false;
    auto pick = [&]() -> QCoro::Task<> {
        co_await picker.pickFiles(books);
        done = true;
    };
    detach(pick());
    QFileDialog *dialog = test::waitForFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->directory().absolutePath(), home + QStringLiteral("/Documents"));
    // Every extension is listed in both cases, so two extensions give four patterns.
    EXPECT_EQ(dialog->nameFilters(), (QStringList{QStringLiteral("Books (*.epub *.txt *.EPUB *.TXT)"),
                                                  QStringLiteral("All Files (*)")}));
    EXPECT_EQ(dialog->selectedNameFilter(), dialog->nameFilters().first());
    // Cancelling lets the coroutine finish while picker and done are still in scope.
    ASSERT_TRUE(test::answerFileDialog(FileDialogAnswer::cancel));
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
}

} // namespace
