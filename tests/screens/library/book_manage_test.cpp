/*
 * Checks what a reader can do to one book from the shelf: convert, change the cover, rename, edit
 * tags, see details, clear progress and delete. Some tests call ShelfController directly; the
 * others go through a LibraryScreen, where showScreen() waits for the book view, openSheet() opens
 * the menu on the first book and choose() clicks an entry and waits for the menu to go. Both ways
 * work on the same FakeStore, which SetUp() fills with one tagged, partly read pdf and a note on
 * it, so results are mostly read back from the store.
 */
#include "l10n/app_localizations.h"
#include "repositories/data_repository_provider.h"
#include "screens/library/book_manage_sheet.h"
#include "screens/library/book_shelf_view.h"
#include "screens/library/controller/shelf_controller.h"
#include "screens/library/fake_store.h"
#include "screens/library/library_screen.h"
#include "support/await.h"
#include "support/fake_pickers.h"
#include "theme/system_appearance.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"
#include "widgets/chip.h"
#include "widgets/image_dialog_picker.h"
#include "widgets/input_dialog.h"
#include "widgets/kit_button.h"
#include "widgets/overlay.h"
#include "widgets/snack_bar.h"
#include "widgets/tag_selection_sheet.h"
#include "widgets/text_field.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace pagora;

namespace {

// Dismisses a sheet and waits until it is gone from the window.
template <class Sheet> void dismiss(QWidget *window) {
    // With no such sheet there is nothing to finish, and the wait below passes at once.
    if (auto *sheet = window->findChild<Sheet *>()) {
        BottomSheet::of(sheet)->finish();
    }
    ASSERT_TRUE(test::waitUntil([&] {
        // Objects given to deleteLater() go when their deferred delete is handled. Processing
        // events in a nested wait can leave that pending, so it is sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window->findChild<Sheet *>() == nullptr;
    }));
}

// The newest entry is at the front. Gives an empty string when nothing has been logged.
QString lastLog() {
    return Logger::sessionLogs().empty() ? QString() : Logger::sessionLogs().front();
}

class BookManageTest : public ::testing::Test {
protected:
    void SetUp() override {
        SystemAppearance::setOverrides(false, false);
        Logger::resetForTesting();
        router.pdfConversion = true;
        store = std::make_shared<test::FakeStore>();
        container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(store));
        container.override(imagePickerProvider, std::shared_ptr<ImagePicker>(picker));
        red = store->addTag(QStringLiteral("red"));
        Book b;
        b.title = QStringLiteral("Dune");
        b.author = QStringLiteral("Herbert");
        b.format = QStringLiteral("pdf");
        b.filePath = QStringLiteral("Dune.pdf");
        b.progress = 0.42;
        b.epubCfi = QStringLiteral("epubcfi(/6/4!/4/2/1:0)");
        b.tags = {red};
        b.lastReadAt = DateTime::local(2026, 3, 7, 9, 5);
        // The copy that add() returns is kept because the tests and the note below look the book
        // up by its id.
        book = store->add(b);
        Note note;
        note.bookId = book.id;
        store->notes.push_back(note);
    }
    // The overrides are static and would otherwise carry over into the next test.
    void TearDown() override { SystemAppearance::setOverrides(std::nullopt, std::nullopt); }

    std::unique_ptr<LibraryScreen> showScreen() {
        auto screen = std::make_unique<LibraryScreen>(container, router);
        screen->resize(600, 900);
        screen->show();
        // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to
        // return the screen.
        EXPECT_TRUE(test::waitUntil([&] { return screen->currentBody() == screen->bookView(); }));
        return screen;
    }

    // Long-presses the first book and gives the sheet that opens.
    BookManageSheet *openSheet(LibraryScreen &screen) {
        BookShelfView *view = screen.bookView();
        // visualRect() is in viewport coordinates, so the event goes to the viewport and not to
        // the view.
        const QPoint at = view->visualRect(view->books()->index(0)).center();
        QContextMenuEvent press(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &press);
        // Null when no sheet opened, which callers have to check.
        return screen.window()->findChild<BookManageSheet *>();
    }

    QStringList rowTexts(BookManageSheet *sheet) {
        QStringList out;
        for (QAbstractButton *row : sheet->rows()) {
            out << row->text();
        }
        return out;
    }

    // Clicks the row whose text equals the entry. If none matches, the sheet stays open and the
    // wait below fails.
    void choose(LibraryScreen &screen, const QString &entry) {
        BookManageSheet *sheet = openSheet(screen);
        ASSERT_NE(sheet, nullptr);
        for (QAbstractButton *row : sheet->rows()) {
            if (row->text() == entry) {
                row->click();
            }
        }
        // Choosing closes the sheet; what the entry opens comes after that.
        ASSERT_TRUE(test::waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return screen.window()->findChild<BookManageSheet *>() == nullptr;
        }));
    }

    ProviderContainer container;
    std::shared_ptr<test::FakeStore> store;
    std::shared_ptr<test::FakeImagePicker> picker = std::make_shared<test::FakeImagePicker>();
    test::RecordingRouter router;
    Tag red;
    Book book;
};

} // namespace

TEST_F(BookManageTest, EntriesAndTheConvertedPdf) {
    struct Case {
        const char *format;
        bool converts, converted;
        bool offersConversion;
    };
    // Conversion is offered for one combination only: format "pdf", a router that converts, and no
    // converted file yet. The format is compared with its case, so "PDF" gets 6 entries and not 7.
    for (const Case c :
         {Case{"pdf", true, false, true}, Case{"pdf", true, true, false}, Case{"pdf", false, false, false},
          Case{"epub", true, false, false}, Case{"PDF", true, false, false}}) {
        SCOPED_TRACE(c.format);
        Book b;
        b.format = QString::fromLatin1(c.format);
        const QList<BookManageEntry> entries = bookManageEntries(b, c.converts, c.converted);
        EXPECT_EQ(entries.contains(BookManageEntry::convertPdf), c.offersConversion);
        // Deleting stays last whether or not the conversion entry is there.
        EXPECT_EQ(entries.back(), BookManageEntry::remove);
        EXPECT_EQ(entries.size(), c.offersConversion ? 7 : 6);
    }

    // The sheet asks the router each time: converted, then the converted file gone.
    auto screen = showScreen();
    BookManageSheet *sheet = openSheet(*screen);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->heading(), QStringLiteral("管理: Dune"));
    EXPECT_EQ(rowTexts(sheet), QStringList({"转为 EPUB 阅读", "更换封面", "重命名", "编辑标签", "书籍详情",
                                            "清除进度", "删除本书"}));
    dismiss<BookManageSheet>(screen->window());
    router.converted = true;
    EXPECT_EQ(rowTexts(openSheet(*screen)).first(), QStringLiteral("更换封面"));
    dismiss<BookManageSheet>(screen->window());
    router.converted = false;
    EXPECT_EQ(rowTexts(openSheet(*screen)).first(), QStringLiteral("转为 EPUB 阅读"));
}

TEST_F(BookManageTest, RenameSavesOnlyARealChange) {
    test::FakeStore &s = *store;
    ShelfController shelf(s, router);
    // The shelf finds books in its own loaded list, so it has to load before bookById() is used.
    shelf.loadBooks();
    struct Case {
        QString typed;
        bool renamed;
    };
    for (const Case &c : {Case{QStringLiteral("  Dune  "), false}, Case{QStringLiteral("   "), false},
                          Case{QString(), false}, Case{QStringLiteral(" Dune Messiah "), true}}) {
        SCOPED_TRACE(c.typed.toStdString());
        // Emptied for each case, so the size below is exactly 1 after a rename and 0 otherwise.
        Logger::resetForTesting();
        const int saves = s.saves;
        // The typed text is trimmed before it is compared: "  Dune  " becomes the present title
        // and blanks become nothing, so neither is saved. " Dune Messiah " is saved without its
        // spaces.
        EXPECT_EQ(shelf.renameBook(*shelf.bookById(book.id), c.typed), c.renamed);
        EXPECT_EQ(s.saves, saves + (c.renamed ? 1 : 0));
        EXPECT_EQ(Logger::sessionLogs().size(), c.renamed ? 1u : 0u);
    }
    EXPECT_TRUE(lastLog().endsWith(
        QStringLiteral("[Library][Rename] ID: %1, Old: Dune, New: Dune Messiah").arg(book.id)));
    EXPECT_EQ(shelf.bookById(book.id)->title, QStringLiteral("Dune Messiah"));
    EXPECT_EQ(s.find(book.id)->title, QStringLiteral("Dune Messiah"));
}

TEST_F(BookManageTest, RenameThroughTheDialog) {
    auto screen = showScreen();
    choose(*screen, QStringLiteral("重命名"));
    // The menu has gone by now, but the dialog may open a moment later.
    ASSERT_TRUE(test::waitUntil([] { return InputDialog::current() != nullptr; }));
    InputDialog *dialog = InputDialog::current();
    EXPECT_EQ(dialog->field()->text(), QStringLiteral("Dune"));
    EXPECT_EQ(dialog->field()->lineEdit()->selectedText(), QStringLiteral("Dune")); // all of it selected
    EXPECT_TRUE(dialog->field()->lineEdit()->hasFocus());
    QTest::keyClicks(dialog->field()->lineEdit(), QStringLiteral("Dune II")); // replaces the selection
    QTest::keyClick(dialog->field()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return store->find(book.id)->title == QStringLiteral("Dune II"); }));
    // The view's model has to show the new title as well, not just the store.
    EXPECT_EQ(screen->bookView()->books()->bookAt(0).title, QStringLiteral("Dune II"));
}

TEST_F(BookManageTest, ClearProgressKeepsThePositionDetailsAndDeleteKeepsNotes) {
    ShelfController shelf(*store, router);
    shelf.loadBooks();
    shelf.clearProgress(*shelf.bookById(book.id));
    // The log keeps the progress that is about to be lost, 0.42.
    EXPECT_TRUE(lastLog().endsWith(
        QStringLiteral("[Library][ClearProgress] Title: Dune, ID: %1, Old: 0.42").arg(book.id)));
    const Book cleared = *store->find(book.id);
    EXPECT_EQ(cleared.progress, 0.0);
    // Only the progress goes back to 0; the position and the time of the last reading stay.
    EXPECT_EQ(cleared.epubCfi, book.epubCfi);
    EXPECT_EQ(cleared.lastReadAt, book.lastReadAt);
    EXPECT_EQ(shelf.bookById(book.id)->progress, 0.0); // reloaded

    Book detailed = book;
    // 0.4256 is 42.56 percent, which the details round to one decimal, 42.6%.
    detailed.progress = 0.4256;
    detailed.createdAt = DateTime::local(2026, 3, 9, 23, 59);
    // The present time is passed in to fix the wording. The book was added at 23:59 and it is now
    // 00:10, only 11 minutes later, yet it reads 昨天 because calendar days count. The last reading,
    // three days back, gets its date.
    const QString zh = bookDetailsText(detailed, AppLocalizationsZh(), DateTime::local(2026, 3, 10, 0, 10));
    EXPECT_EQ(zh, QStringLiteral("书名: Dune\n格式: PDF\n路径: Dune.pdf\n添加时间: 昨天 23:59\n最后阅读: "
                                 "3月7日 09:05\n进度: 42.6%"));
    // Only the ending is compared, because the lines before it can depend on the real time passed
    // here.
    EXPECT_TRUE(bookDetailsText(detailed, AppLocalizationsEn(), DateTime::now())
                    .endsWith(QStringLiteral("Progress: 42.6%")));

    shelf.deleteBook(*shelf.bookById(book.id));
    EXPECT_TRUE(lastLog().endsWith(QStringLiteral("[Library][Delete] Title: Dune, ID: %1").arg(book.id)));
    EXPECT_TRUE(shelf.state().books.isEmpty());
    // The note outlives its book and still carries the book's id.
    ASSERT_EQ(store->notes.size(), 1u);
    EXPECT_EQ(store->notes.front().bookId, book.id);
}

TEST_F(BookManageTest, TagPickerDismissedChangesNothingAndApplyWithNoneClearsTags) {
    auto screen = showScreen();
    choose(*screen, QStringLiteral("编辑标签"));
    TagSelectionSheet *picker = nullptr;
    // Assigns and tests in one go, so each wait leaves `picker` on the sheet now open. This local
    // hides the fixture's image picker of the same name.
    const auto pickerOpens = [&] { return (picker = screen->window()->findChild<TagSelectionSheet *>()); };
    ASSERT_TRUE(test::waitUntil(pickerOpens));
    // The toggle takes the tag off in the sheet alone; nothing reaches the store until it is
    // applied.
    picker->toggleTag(red);
    dismiss<TagSelectionSheet>(screen->window()); // dismissed after a toggle
    EXPECT_EQ(store->find(book.id)->tags, std::vector<Tag>({red}));

    choose(*screen, QStringLiteral("编辑标签"));
    ASSERT_TRUE(test::waitUntil(pickerOpens));
    ASSERT_NE(picker->chipFor(red.id), nullptr);
    // Checked again on the second opening: the sheet starts from the stored tags and the dismissed
    // toggle has left no trace.
    EXPECT_TRUE(picker->chipFor(red.id)->isChecked());
    picker->chipFor(red.id)->click();
    // Emitting the signal runs the connected handler without a mouse press on the button.
    emit picker->applyButton()->clicked();
    // Applying with no tag chosen is a real answer and clears the tags, unlike dismissing.
    ASSERT_TRUE(test::waitUntil([&] { return store->find(book.id)->tags.empty(); }));
    EXPECT_TRUE(screen->shelf().bookById(book.id)->tags.empty());
}

TEST_F(BookManageTest, ChangeCoverCopiesThePickedImageOrReportsTheFailure) {
    auto screen = showScreen();
    choose(*screen, QStringLiteral("更换封面")); // the picker is dismissed
    // Without this wait the check below would pass even if the picker had not been asked yet.
    ASSERT_TRUE(test::waitUntil([&] { return picker->asked.size() == 1; }));
    EXPECT_EQ(store->find(book.id)->coverPath, std::nullopt);

    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString path = QDir::temp().filePath(QStringLiteral("picked_cover.png"));
    ASSERT_TRUE(image.save(path));
    // One answer for the attempt that fails and one for the attempt that succeeds.
    picker->answers = {{path}, {path}};
    // Affects a single save, so the second attempt goes through without a reset.
    store->failNextSave = QStringLiteral("disk full");
    choose(*screen, QStringLiteral("更换封面"));
    ASSERT_TRUE(test::waitUntil([] { return SnackBar::current() != nullptr; }));
    // A failed save leaves the book without a cover path, not with one that was never stored.
    EXPECT_EQ(store->find(book.id)->coverPath, std::nullopt);
    EXPECT_EQ(SnackBar::current()->message(), QStringLiteral("封面更换失败: disk full"));

    choose(*screen, QStringLiteral("更换封面"));
    ASSERT_TRUE(test::waitUntil([&] { return store->find(book.id)->coverPath.has_value(); }));
    // The stored path is resolved through StorageHelper before the check that the copied file is
    // on disk.
    EXPECT_TRUE(QFileInfo::exists(StorageHelper::getAbsolutePath(*store->find(book.id)->coverPath)));
    // The failure message may still be on screen, so the wait looks at the text and not just for a
    // snack bar.
    ASSERT_TRUE(test::waitUntil(
        [] { return SnackBar::current() && SnackBar::current()->message() == QStringLiteral("封面更换成功"); }));
}
