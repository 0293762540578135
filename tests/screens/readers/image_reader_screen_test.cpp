// The image reader driven as a user would: turning by keys and wheel, appending
// through a picker the test scripts, and the position written on every way out.
#include "core/app_exception.h"
#include "core/platform_providers.h"
#include "core/provider.h"
#include "l10n/app_localizations.h"
#include "providers/refresh_signals.h"
#include "repositories/data_repository_provider.h"
#include "screens/readers/controller/image_reader_controller.h"
#include "screens/readers/image_pager.h"
#include "screens/readers/image_reader_screen.h"
#include "screens/readers/reader_frame.h"
#include "screens/readers/reader_test_support.h"
#include "theme/app_scope.h"
#include "utils/storage_helper.h"
#include "widgets/icon_button.h"
#include "widgets/image_dialog_picker.h"
#include "widgets/kit_button.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/reader/reader_cannot_open.h"
#include "widgets/snack_bar.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace pagora::test {
namespace {

// Answers from its fields without suspending, so a test scripts the user's choice before it
// presses anything. An empty photo is what the tests use for a cancelled pick.
class FakePicker final : public ImagePicker {
public:
    bool hasCamera() override { return camera; }
    QCoro::Task<std::optional<PickedFile>> pickImage(ImageSource source) override {
        // Noted before the answer, so the request is on record whatever the answer is.
        asked.append(source);
        co_return photo;
    }
    QCoro::Task<QList<PickedFile>> pickMultiImage() override {
        // This call carries no source argument, so it goes into the same list as a gallery
        // request.
        asked.append(ImageSource::gallery);
        co_return gallery;
    }
    bool camera = false;
    // Never consumed: once set, it is returned again by later calls, so a second append gets the
    // same file without further setup.
    std::optional<PickedFile> photo;
    QList<PickedFile> gallery;
    QList<ImageSource> asked;
};

// A store whose book saves fail while asked to.
class FlakyStore final : public LocalDataRepository {
public:
    // The throw comes before the base call, so a failed save leaves the stored book as it was. The
    // fixture's book() saves through this override too, so the flag has to be off while a test
    // sets up its book.
    void saveBook(Book &book) override {
        if (failSaves) {
            throw AppException(QStringLiteral("disk full"));
        }
        LocalDataRepository::saveBook(book);
    }
    bool failSaves = false;
};

// Holds the store, preferences and picker, and puts them into the container before a screen is
// built with it. A test makes a book with book(), shows it with open(), and waits on popped for
// the reader to have left.
class ImageReaderTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        store.init();
        container.override(dataRepositoryProvider, std::static_pointer_cast<DataRepository>(borrowed(store)));
        container.override(preferencesProvider, std::static_pointer_cast<Preferences>(borrowed(preferences)));
        container.override(imagePickerProvider, std::static_pointer_cast<ImagePicker>(borrowed(picker)));
        host = std::make_unique<AppScope>();
        host->resize(600, 900);
        host->show();
    }
    void TearDown() override {
        // A test may end with its reader still open. It goes with the host here, while the store
        // and the container it was given are still alive.
        host.reset();
        // Destroying the host answers the reader's push through the event loop, and that answer is
        // written into this fixture: wait for it here.
        EXPECT_TRUE(waitUntil([&] { return popped; }));
        TempDirTest::TearDown();
    }
    // Writes a picture of one colour into the test's directory and returns its path. QImage::save
    // picks the format from the suffix of the name, so "photo.jpg" really is a JPEG file.
    QString image(const QString &name, QColor color, QSize size = QSize(60, 90)) {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(color);
        const QString path = root() + QLatin1Char('/') + name;
        picture.save(path);
        return path;
    }
    // Saves the book before returning it, because the tests look it up again by its id, which is
    // not set here.
    Book book(QStringList files, double progress = 0) {
        Book b;
        b.title = QStringLiteral("Pictures");
        b.author = QStringLiteral("A");
        b.format = QStringLiteral("gallery");
        b.filePath = files.value(0);
        // One file is stored in filePath alone, with filePaths left empty; two or more fill
        // filePaths as well, with the first repeated in filePath. The single-image test depends on
        // the first form.
        b.filePaths = files.size() > 1 ? files : QStringList();
        // The tests treat this as index divided by count: 0.5 in a book of four opens at index 2.
        b.progress = progress;
        b.lastReadAt = DateTime::now();
        store.saveBook(b);
        return b;
    }
    // Returns as soon as the push has begun; popped turns true when the push is answered. The
    // tests stop using the returned pointer from then on.
    ImageReaderScreen *open(const Book &b) {
        auto *screen =
            new ImageReaderScreen(container, b, std::nullopt, ImageReaderScreen::Options{0, nullptr});
        // Cleared for each opening, so a test that opens twice waits for the answer to its own
        // latest push.
        popped = false;
        // The lambda captures nothing and takes all it needs as parameters, which are copied into
        // the coroutine's frame. Captures would live in the lambda object, a temporary that is
        // gone before the push is answered.
        [](QWidget *anchor, QWidget *s, bool *done) -> QCoro::Task<> {
            co_await Navigator::of(anchor).push(s);
            *done = true;
        }(host.get(), screen, &popped);
        return screen;
    }
    // Presses the append button and answers the source dialog with the action of
    // that label.
    void append(ImageReaderScreen *screen, const QString &source) {
        screen->frame()->actionButton(1, false)->click();
        Dialog *dialog = nullptr;
        // A failed ASSERT returns from this helper only, not from the test, and needs a function
        // returning void. The tests therefore check the outcome of the append themselves.
        ASSERT_TRUE(waitUntil([&] {
            for (Dialog *shown : host->findChildren<Dialog *>()) {
                // The dialog of an earlier append may still be a child of the host while it
                // closes. Skipping it keeps the press below from going to the old buttons.
                if (!shown->isFinishing()) {
                    dialog = shown;
                }
            }
            return dialog != nullptr;
        }));
        QStringList labels;
        for (KitButton *button : dialog->findChildren<KitButton *>()) {
            labels << button->text();
        }
        // The whole list is compared, order included: the camera choice comes first and is absent
        // when the picker has no camera.
        EXPECT_EQ(labels, picker.camera ? QStringList({QStringLiteral("拍照"), QStringLiteral("相册多选")})
                                        : QStringList({QStringLiteral("相册多选")}));
        for (KitButton *button : dialog->findChildren<KitButton *>()) {
            // A label that no button carries presses nothing, and the calling test then fails in
            // its own wait.
            if (button->text() == source) {
                button->click();
            }
        }
    }
    QString snack() { return SnackBar::current() ? SnackBar::current()->message() : QString(); }

    // Members are destroyed in reverse order, so the container goes before the store, preferences
    // and picker that its overrides point to. Keep it declared after them.
    FlakyStore store;
    MemoryPreferences preferences;
    FakePicker picker;
    ProviderContainer container;
    std::unique_ptr<AppScope> host;
    // Until a push (or the router) started by the test is answered.
    bool popped = true;
};

// Opening at 0.5 of four pictures gives index 2, where the table of keys starts.
TEST_F(ImageReaderTest, KeysAndAHorizontalWheelTurnAndLeavingStoresTheIndex) {
    const Book b = book({image("1.png", Qt::red), image("2.png", Qt::green), image("3.png", Qt::blue),
                         image("4.png", Qt::yellow)},
                        0.5);
    ImageReaderScreen *screen = open(b);
    EXPECT_EQ(screen->pager()->currentIndex(), 2);
    EXPECT_EQ(screen->frame()->title(), QStringLiteral("Pictures - 3/4"));
    // The rows build on each other: each index is reached from the one before, so a row can't be
    // moved or dropped alone. From 2, Right goes to 3, and Space stays at 3 because that is the
    // last picture. The final Space ends on 2, which the wheel step below needs.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int index;
    } keys[] = {{Qt::Key_Right, {}, 3},  {Qt::Key_Space, {}, 3},  {Qt::Key_Left, {}, 2},
                {Qt::Key_PageUp, {}, 1}, {Qt::Key_PageDown, {}, 2}, {Qt::Key_Space, Qt::ShiftModifier, 1},
                {Qt::Key_End, {}, 3},    {Qt::Key_Home, {}, 0},    {Qt::Key_Space, {}, 1},
                {Qt::Key_Space, {}, 2}};
    for (const auto &k : keys) {
        QTest::keyClick(screen, k.key, k.modifiers);
        EXPECT_EQ(screen->pager()->currentIndex(), k.index) << k.key << " " << int(k.modifiers);
    }
    const QPointF middle(300, 400);
    // One notch is 120 units. Here it is horizontal and negative, which has to turn forward, from
    // index 2 to 3.
    QWheelEvent wheel(middle, screen->pager()->mapToGlobal(middle), QPoint(), QPoint(-120, 0), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(screen->pager()->page(2)->viewport(), &wheel);
    EXPECT_EQ(screen->pager()->currentIndex(), 3);
    EXPECT_EQ(screen->frame()->title(), QStringLiteral("Pictures - 4/4"));
    QTest::keyClick(screen, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return popped; }));
    // Index 3 of 4 is stored as 3 / 4 = 0.75.
    EXPECT_DOUBLE_EQ(store.getBookById(b.id)->progress, 0.75);
    // Leaving has raised the home page's refresh signal exactly once.
    EXPECT_EQ(container.read(assistantHomeRefreshSignalProvider).state(), 1);
}

// The shelf's search field stays below the album: when it takes the focus back (as a control of the
// shelf that leaves hands it on), typing and Escape still reach the album.
TEST_F(ImageReaderTest, KeysReachTheAlbumNotTheShelfBelowIt) {
    auto *search = new QLineEdit(host.get());
    search->show();
    // A widget holds the keyboard focus only in an active window, so the test waits for activation
    // before it relies on focusWidget().
    QApplication::setActiveWindow(host.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    search->setFocus();
    ImageReaderScreen *screen = open(book({image("1.png", Qt::red), image("2.png", Qt::green)}));
    search->setFocus();
    // Keys go to whatever holds the focus, as from a keyboard, not straight to the reader. If the
    // search field had kept it, this letter would show up in its text, which is checked after the
    // reader has left.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    EXPECT_EQ(screen->pager()->currentIndex(), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return popped; }));
    EXPECT_TRUE(search->text().isEmpty());
    // Once the reader is gone the focus is back on the field that had it before.
    EXPECT_EQ(QApplication::focusWidget(), search);
}

TEST_F(ImageReaderTest, AppendingFromTheLibraryAddsThePicturesInOrderAndSaysHowMany) {
    const Book b = book({image("1.png", Qt::red), image("2.png", Qt::green)});
    ImageReaderScreen *screen = open(b);
    picker.gallery = {{image("3.png", Qt::blue), "3.png"},
                      {image("4.png", Qt::cyan), "4.png"},
                      {image("5.png", Qt::magenta), "5.png"}};
    append(screen, QStringLiteral("相册多选"));
    ASSERT_TRUE(waitUntil([&] { return screen->pager()->count() == 5; }));
    // Appending leaves the reader on the picture it was showing; only the total changes.
    EXPECT_EQ(screen->frame()->title(), QStringLiteral("Pictures - 1/5"));
    EXPECT_EQ(snack(), QStringLiteral("成功追加 3 张图片"));
    const Book stored = *store.getBookById(b.id);
    ASSERT_EQ(stored.filePaths.size(), 5);
    EXPECT_EQ(stored.filePaths.mid(0, 2), b.filePaths);
    // The stored names end in the picked names, so index 2 must end in "_3.png" and index 4 in
    // "_5.png". This proves both the order and that each file was kept.
    for (int i = 2; i < 5; ++i) {
        EXPECT_TRUE(stored.filePaths[i].endsWith(QStringLiteral("_%1.png").arg(i + 1)))
            << stored.filePaths[i].toStdString();
        EXPECT_TRUE(QFile::exists(StorageHelper::getAbsolutePath(stored.filePaths[i])));
    }
    // The next opening shows all five in order.
    screen->close();
    ASSERT_TRUE(waitUntil([&] { return popped; }));
    // Opened from the stored book, since b still lists only the first two pictures.
    ImageReaderScreen *again = open(*store.getBookById(b.id));
    EXPECT_EQ(again->controller()->pages().size(), 5);
    EXPECT_EQ(again->controller()->pages()[4], StorageHelper::getAbsolutePath(stored.filePaths[4]));
}

TEST_F(ImageReaderTest, ACameraPictureFollowsTheSingleImageACancelSaysNothingAndAFailureSaysWhy) {
    picker.camera = true;
    const Book b = book({image("only.png", Qt::red)});
    ImageReaderScreen *screen = open(b);
    // A single picture has no counter in the title.
    EXPECT_EQ(screen->frame()->title(), QStringLiteral("Pictures"));

    append(screen, QStringLiteral("拍照")); // cancelled in the camera
    // A cancelled pick changes nothing on screen, so the record in the picker is the only sign
    // that the request has been made.
    ASSERT_TRUE(waitUntil([&] { return picker.asked.size() == 1; }));
    QCoreApplication::processEvents(); // what the press queued has run
    EXPECT_EQ(snack(), QString());
    EXPECT_EQ(screen->pager()->count(), 1);

    picker.photo = PickedFile{image("photo.jpg", Qt::white), "photo.jpg"};
    append(screen, QStringLiteral("拍照"));
    ASSERT_TRUE(waitUntil([&] { return screen->pager()->count() == 2; }));
    EXPECT_EQ(picker.asked, (QList<ImageSource>{ImageSource::camera, ImageSource::camera}));
    const Book stored = *store.getBookById(b.id);
    ASSERT_EQ(stored.filePaths.size(), 2);
    // The book held its picture in filePath alone. The append turns it into a list of two with
    // that picture first.
    EXPECT_EQ(stored.filePaths[0], b.filePath);
    EXPECT_EQ(snack(), QStringLiteral("成功追加 1 张图片"));

    // The picker still returns photo.jpg, so the save is the one step that fails, and the page
    // count must stay at 2.
    store.failSaves = true;
    append(screen, QStringLiteral("拍照"));
    ASSERT_TRUE(waitUntil([&] { return snack().startsWith(QStringLiteral("追加图片失败: ")); }));
    EXPECT_EQ(snack(), QStringLiteral("追加图片失败: disk full"));
    EXPECT_EQ(screen->pager()->count(), 2);
    // The reader is still open and goes in TearDown; a save made on its way out must not throw
    // there.
    store.failSaves = false;
}

TEST_F(ImageReaderTest, ClosingTheWindowSavesThePosition) {
    const Book b = book({image("1.png", Qt::red), image("2.png", Qt::green)});
    ImageReaderScreen *screen = open(b);
    QTest::keyClick(screen, Qt::Key_Right);
    // Nothing waits for the event loop between this call and the check, so the position has to be
    // written within close() itself: index 1 of 2, or 0.5.
    host->close();
    EXPECT_DOUBLE_EQ(store.getBookById(b.id)->progress, 0.5);
}

// A book none of whose pictures can be read (gone, or not pictures) says so in the interface language
// over the page area, with a button back that leaves it; one damaged picture among good ones costs its
// own page only.
TEST_F(ImageReaderTest, ABookWhosePicturesAreDamagedOrGoneSaysSoWithAWayBack) {
    // Static, so both outlive the test body: a failed ASSERT leaves early, and the host given one
    // of them is destroyed only later, in TearDown.
    static const AppLocalizationsZh zh;
    static const AppLocalizationsEn en;
    const struct {
        const char *name;
        QStringList files;
        QSize size;
        bool english; // the language at the opening; then it changes to the other
    } cases[] = {
        {"its picture gone, portrait", {root() + QStringLiteral("/gone.png")}, QSize(600, 900), false},
        {"every picture damaged, landscape",
         {writeFile(QStringLiteral("a.png"), "not a picture"), writeFile(QStringLiteral("b.jpg"), QByteArray(64, 'x'))},
         QSize(1000, 700),
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh host. The reader of the previous case has already been answered
        // by then, so destroying the old host leaves no push open.
        host = std::make_unique<AppScope>();
        // The two languages are different classes; the cast gives both branches their common base
        // type.
        host->setLocalizations(c.english ? static_cast<const AppLocalizations &>(en) : zh);
        host->resize(c.size);
        host->show();
        ImageReaderScreen *screen = open(book(c.files));
        ReaderCannotOpenView *notice = screen->cannotOpenView();
        // Checked straight after opening, so the reader must have found by then that no picture
        // can be read. Only the notice becoming visible is waited for.
        ASSERT_NE(notice, nullptr);
        ASSERT_TRUE(waitUntil([&] { return notice->isVisible(); }));
        test::expectCannotOpenNotice(*host, zh, en, c.english, *notice, *screen->frame()->pageArea());
        QTest::mouseClick(notice->backButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return popped; }));
    }

    host = std::make_unique<AppScope>();
    host->resize(600, 900);
    host->show();
    ImageReaderScreen *screen =
        open(book({image("1.png", Qt::red), writeFile(QStringLiteral("2.png"), "not a picture")}));
    // One readable picture is enough to keep the notice away.
    EXPECT_EQ(screen->cannotOpenView(), nullptr);
    QTest::keyClick(screen, Qt::Key_Right);
    ASSERT_TRUE(waitUntil([&] { return screen->pager()->page(1)->failed(); }));
    EXPECT_FALSE(screen->pager()->page(0)->failed());
}

TEST_F(ImageReaderTest, ATallImageScrollsAndZoomsAroundThePointer) {
    const Book b = book({image("tall.png", Qt::gray, QSize(100, 1000))});
    ImageReaderScreen *screen = open(b);
    ImagePage *page = screen->pager()->page(0);
    // The scroll range below depends on the picture's size, so loading has to finish first.
    ASSERT_TRUE(waitUntil([&] { return page->isLoaded(); }));
    EXPECT_FALSE(page->failed());
    // 600 wide shows the image 6000 tall in a page of 900 − the bar.
    EXPECT_EQ(page->verticalScrollBar()->maximum(), 6000 - page->viewport()->height());
    const QPointF at(100, 100);
    // Twenty notches with Ctrl held are meant to overshoot, so the zoom must stop exactly at its
    // upper limit.
    QWheelEvent zoom(at, page->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * 20), Qt::NoButton,
                     Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(page->viewport(), &zoom);
    EXPECT_DOUBLE_EQ(page->zoom(), ImagePage::kMaxZoom);
}

} // namespace
} // namespace pagora::test
