// Region capture: the page widget rendered to a PNG, the crop dialog, the flow around them and the
// single-flight controller with its input blocker.
#include "screens/readers/global_cropper.h"
#include "support/await.h"
#include "support/png.h"
#include "support/temp_dir.h"
#include "theme/app_scope.h"
#include "theme/system_appearance.h"
#include "utils/storage_helper.h"
#include "widgets/chip.h"
#include "widgets/crop_dialog.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/reader_screenshot_wrapper.h"
#include "widgets/snack_bar.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace pagora::test {
namespace {

// A page whose upper half is red and whose lower half is left transparent; it counts input.
class FakePage : public QWidget {
public:
    // Strong focus lets the page take the keyboard, which the input test needs to tell a blocked
    // key from one that had nowhere to go.
    explicit FakePage(QWidget *parent = nullptr) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
    int presses = 0;
    int keys = 0;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter(this).fillRect(QRect(0, 0, width(), height() / 2), Qt::red);
    }
    void mousePressEvent(QMouseEvent *) override { ++presses; }
    void keyPressEvent(QKeyEvent *) override { ++keys; }
};

// The crop screen and note sheet as the test scripts them.
class FakeScreens final : public CropperScreens {
public:
    QCoro::Task<std::optional<QString>> cropImage(QWidget *, QString sourcePath) override {
        // The path is recorded before the outcome is chosen, so a test can see that the crop
        // screen was reached even when it fails or cancels. A set failure wins over a cut, and
        // with neither the answer is a cancel.
        sources.append(sourcePath);
        if (!failure.isEmpty()) {
            // Thrown inside a coroutine, the error is kept in the task and comes out where the
            // flow awaits it.
            throw std::runtime_error(failure.toStdString());
        }
        if (!cut) {
            co_return std::nullopt;
        }
        co_return *cut;
    }
    void openNoteCapture(QWidget *, Book book, QByteArray bytes) override {
        noteBook = book;
        noteBytes = bytes;
        ++notes;
    }
    QStringList sources;
    QString failure;
    std::optional<QString> cut;
    std::optional<Book> noteBook;
    QByteArray noteBytes;
    int notes = 0;
};

// A cropper that waits for the test to let it end.
class GatedCropper final : public RegionCropper {
public:
    QCoro::Task<> cropAndSave(QWidget *, QPointer<QWidget>, Book) override {
        ++calls;
        // The call stays suspended here until a test completes the gate, which holds a capture
        // open for as long as needed.
        co_await OverlayCompletion::wait(gate);
    }
    int calls = 0;
    std::shared_ptr<OverlayCompletion> gate = std::make_shared<OverlayCompletion>();
};

class CaptureTest : public TempDirTest {
protected:
    void SetUp() override {
        // The temporary folder is set up before any widget and removed after the last one has
        // gone, so nothing on screen outlives the files it may use.
        TempDirTest::SetUp();
        SystemAppearance::setOverrides(false, false);
        scope = std::make_unique<AppScope>();
        scope->resize(600, 900);
        reader = new QWidget(scope.get());
        reader->setGeometry(scope->rect());
        page = new FakePage(reader);
        page->setGeometry(100, 100, 400, 600);
        scope->show();
        book.id = 7;
        book.title = QStringLiteral("Scans");
    }
    void TearDown() override {
        // Destroys reader and page too, since both are below scope in the widget tree.
        scope.reset();
        SystemAppearance::setOverrides(std::nullopt, std::nullopt);
        TempDirTest::TearDown();
    }
    bool busyShown() const {
        for (Overlay *overlay : scope->findChildren<Overlay *>()) {
            // An overlay on its way out can still be a child of scope, so finishing ones are not
            // counted as shown.
            if (!overlay->isFinishing() && overlay->accessibleName() == QStringLiteral("busy")) {
                return true;
            }
        }
        return false;
    }
    // Empty when no snack bar is up, so comparing with an empty string checks that nothing was
    // said.
    QString snack() const { return SnackBar::current() ? SnackBar::current()->message() : QString(); }

    std::unique_ptr<AppScope> scope;
    QWidget *reader = nullptr;
    FakePage *page = nullptr;
    Book book;
    FakeScreens screens;
};

TEST_F(CaptureTest, APageOf400By600BecomesAn800By1200PngOverTheWindowColourInAPrivateFolder) {
    const QColor window = AppScope::themeOf(reader).pageBackground;
    // The page is 400 by 600 and the picture comes out at twice that in each direction.
    const QByteArray png = GlobalCropper::renderBoundary(page, window);
    const QImage image = QImage::fromData(png, "PNG");
    ASSERT_EQ(image.size(), QSize(800, 1200));
    // Row 100 lies in the painted upper half, which covers rows 0 to 599. Row 1100 lies in the
    // half the page left unpainted, so it must show the window colour passed in.
    EXPECT_EQ(image.pixelColor(400, 100), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(400, 1100), window);
    EXPECT_THROW(GlobalCropper::renderBoundary(nullptr, window), std::exception);

    const QString first = StorageHelper::saveScreenCrop(png);
    // A second save must get a new name in the same folder and not overwrite the first.
    const QString second = StorageHelper::saveScreenCrop("other");
    EXPECT_NE(first, second);
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith(QStringLiteral("crop_")));
    EXPECT_EQ(QFileInfo(first).absolutePath(), QFileInfo(second).absolutePath());
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(first).absolutePath()).constData(), &folder), 0);
    // The mask drops the file type bits and keeps the permissions: full access for the owner and
    // none for group or others.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    QFile written(first);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), png);
}

TEST_F(CaptureTest, TheFlowEndsQuietlyOnCancelAndSaysWhyWhenTheCropScreenFails) {
    GlobalCropper cropper({0, &screens});
    // No cut is set, so the crop screen answers with a cancel. One recorded source shows the flow
    // got that far, and no sheet or message may follow.
    await(cropper.cropAndSave(reader, page, book));
    ASSERT_EQ(screens.sources.size(), 1);
    EXPECT_EQ(QImageReader(screens.sources[0]).size(), QSize(800, 1200));
    EXPECT_FALSE(busyShown());
    EXPECT_EQ(scope->findChild<BottomSheet *>(), nullptr);
    EXPECT_EQ(snack(), QString());

    screens.failure = QStringLiteral("no crop screen");
    await(cropper.cropAndSave(reader, page, book));
    EXPECT_FALSE(busyShown());
    // The text of the exception is carried into the message the user sees.
    EXPECT_EQ(snack(), QStringLiteral("截取失败: no crop screen"));
}

TEST_F(CaptureTest, AReaderClosedDuringTheWaitEndsTheFlowWithoutAWord) {
    GlobalCropper cropper({30, &screens});
    bool done = false;
    // Everything the coroutine needs comes in as a parameter, because the lambda itself is gone
    // after this statement.
    [](GlobalCropper *c, QWidget *r, QWidget *p, Book b, bool *finished) -> QCoro::Task<> {
        co_await c->cropAndSave(r, p, std::move(b));
        *finished = true;
    }(&cropper, reader, page, book, &done);
    EXPECT_TRUE(busyShown());
    // Takes the page with it while the flow is suspended. The flow must notice when it resumes,
    // stop before the crop screen, and still remove the busy overlay, which lives in scope and not
    // in the reader.
    delete reader;
    // Cleared because the fixture's pointer would otherwise refer to a deleted widget.
    reader = nullptr;
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(screens.sources.isEmpty());
    EXPECT_FALSE(busyShown());
    EXPECT_EQ(snack(), QString());
}

TEST_F(CaptureTest, TheResultSheetHandsTheBookAndTheCutFilesExactBytesToTheNoteSheet) {
    const QString cutPath = writeFile(QStringLiteral("cut.png"), solidPng(QSize(30, 20), Qt::blue));
    screens.cut = cutPath;
    GlobalCropper cropper({0, &screens});
    // The flow returns while the result sheet is still open, so the sheet is looked up and used
    // afterwards.
    await(cropper.cropAndSave(reader, page, book));
    BottomSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = scope->findChild<BottomSheet *>()) != nullptr; }));
    ListEntry *entry = sheet->findChild<ListEntry *>();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->title(), QStringLiteral("保存为带批注图片笔记"));
    entry->click();
    ASSERT_TRUE(waitUntil([&] { return screens.notes == 1; }));
    EXPECT_EQ(screens.noteBook->id, 7);
    QFile cut(cutPath);
    ASSERT_TRUE(cut.open(QIODevice::ReadOnly));
    // The note gets the bytes of the cut file as they are on disk, not a picture decoded and
    // encoded again.
    EXPECT_EQ(screens.noteBytes, cut.readAll());
}

TEST_F(CaptureTest, OneCaptureRunsAtATimeAndThePageIgnoresInputUntilItEnds) {
    GatedCropper cropper;
    ReaderScreenshotController controller(&cropper);
    // The wrapper takes over the page and then the place the page had, so points inside it match
    // points on the page.
    auto *wrapper = new ReaderScreenshotWrapper(&controller, page, reader);
    wrapper->setGeometry(100, 100, 400, 600);
    wrapper->show();
    EXPECT_EQ(controller.boundaryKey(), page);
    QApplication::setActiveWindow(scope.get());
    page->setFocus();
    // The page has to own the focus first, or the later check that it lost the focus would prove
    // nothing.
    ASSERT_EQ(QApplication::focusWidget(), page);
    int ended = 0;
    auto capture = [](ReaderScreenshotController *c, QWidget *r, Book b, int *count) -> QCoro::Task<> {
        co_await c->captureAndCrop(r, std::move(b));
        ++*count;
    };
    capture(&controller, reader, book, &ended);
    capture(&controller, reader, book, &ended); // a second tap during the capture
    EXPECT_EQ(cropper.calls, 1);
    // The first call waits at the gate. The second finds a capture running and returns at once
    // without calling the cropper, so it is the one counted here.
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(controller.isCropping());
    // The point is the middle of the 400 by 600 wrapper. childAt returns the topmost child there,
    // which must be the cover and not the page.
    QWidget *cover = wrapper->childAt(200, 300);
    ASSERT_NE(cover, page);
    QTest::mouseClick(cover, Qt::LeftButton, {}, QPoint(200, 300));
    ASSERT_NE(QApplication::focusWidget(), page);
    // Keys go to whichever widget has the focus, so covering the page is not enough: the focus
    // must leave it as well.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(page->presses, 0);
    EXPECT_EQ(page->keys, 0);
    // Ends the first capture, which brings the count to two and lifts the block.
    cropper.gate->complete(QVariant());
    ASSERT_TRUE(waitUntil([&] { return ended == 2; }));
    EXPECT_FALSE(controller.isCropping());
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(200, 300));
    QTest::keyClick(page, Qt::Key_Right);
    EXPECT_EQ(page->presses, 1);
    EXPECT_EQ(page->keys, 1);
    EXPECT_EQ(QApplication::focusWidget(), page);
}

TEST_F(CaptureTest, TheCropDialogLocksShapesClampsDragsAndWritesTheSelectionsPixels) {
    QImage image(800, 1200, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    const QString source = writeFile(QStringLiteral("capture.png"), pngOf(image));
    // The outer optional tells whether the dialog has ended, the inner one whether it gave a path
    // or was cancelled.
    std::optional<std::optional<QString>> answer;
    [](QWidget *anchor, QString path, std::optional<std::optional<QString>> *out) -> QCoro::Task<> {
        *out = co_await CropDialog::crop(anchor, path);
    }(reader, source, &answer);
    // The coroutine runs up to its first wait as soon as it is called, so the dialog is already on
    // top of the navigator.
    auto *dialog = qobject_cast<CropDialog *>(Navigator::of(reader).top());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->selection(), QRect(0, 0, 800, 1200));
    EXPECT_EQ(dialog->preset(), CropDialog::Preset::unlocked);

    dialog->setPreset(CropDialog::Preset::square);
    // The largest square in 800 by 1200 has a side of 800. Centred, it starts at (1200 - 800) / 2
    // = 200.
    EXPECT_EQ(dialog->selection(), QRect(0, 200, 800, 800));

    // Drag the band far past the bottom edge: it stops at the image's edge.
    CropCanvas *canvas = dialog->canvas();
    const QPoint inside = canvas->selectionOnScreen().center().toPoint();
    QTest::mousePress(canvas, Qt::LeftButton, {}, inside);
    QTest::mouseMove(canvas, inside + QPoint(0, 2000));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, inside + QPoint(0, 2000));
    // A drag from inside moves the band without resizing it, so its top can go no lower than 1200
    // - 800 = 400.
    EXPECT_EQ(dialog->selection(), QRect(0, 400, 800, 800));

    // Free again, shrink from the top-left corner by a drag; the corner stops at the image's edge.
    dialog->setPreset(CropDialog::Preset::unlocked);
    const QPointF corner = canvas->selectionOnScreen().topLeft();
    const QPointF shown = canvas->imageRect().topLeft();
    // Screen pixels per picture pixel, used to turn a point in the picture into a point on the
    // canvas.
    const qreal scale = canvas->imageRect().width() / 800.0;
    const QPoint target = (shown + QPointF(200, 500) * scale).toPoint();
    QTest::mousePress(canvas, Qt::LeftButton, {}, corner.toPoint());
    QTest::mouseMove(canvas, target);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, target);
    const QRect shrunk = dialog->selection();
    // Mouse positions are whole pixels, so the edge may be off by up to two screen pixels, which
    // is 2 / scale in picture pixels.
    EXPECT_NEAR(shrunk.left(), 200, 2 / scale);
    EXPECT_NEAR(shrunk.top(), 500, 2 / scale);
    // Dragging one corner leaves the opposite one alone: the last column is 799 and the last row
    // 1199.
    EXPECT_EQ(shrunk.right(), 799);
    EXPECT_EQ(shrunk.bottom(), 1199);

    QTest::keyClick(dialog, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    // The file is cut in picture pixels, so its size is that of the selection and not of what the
    // canvas shows.
    EXPECT_EQ(QImageReader(**answer).size(), shrunk.size());
}

TEST_F(CaptureTest, ATallPictureIsShownWholeInTheCropDialogAndItsBandMapsToThePicturesPixels) {
    // Captures of tall album pages, in a landscape and a portrait window: the whole picture lies inside
    // the part of the canvas the window shows, and the band dragged to the shown picture's corners
    // covers the picture's every pixel.
    const struct {
        QSize window;
        QSize picture;
    } cases[] = {{QSize(1280, 800), QSize(1600, 3292)}, {QSize(600, 900), QSize(1200, 1646)},
                 {QSize(1280, 800), QSize(400, 4000)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 in %3x%4")
                         .arg(c.picture.width())
                         .arg(c.picture.height())
                         .arg(c.window.width())
                         .arg(c.window.height())
                         .toStdString());
        scope->resize(c.window);
        QImage image(c.picture, QImage::Format_RGB32);
        image.fill(Qt::darkBlue);
        const QString source = writeFile(QStringLiteral("tall.png"), pngOf(image));
        std::optional<std::optional<QString>> answer;
        [](QWidget *anchor, QString path, std::optional<std::optional<QString>> *out) -> QCoro::Task<> {
            *out = co_await CropDialog::crop(anchor, path);
        }(reader, source, &answer);
        auto *dialog = qobject_cast<CropDialog *>(Navigator::of(reader).top());
        ASSERT_NE(dialog, nullptr);
        CropCanvas *canvas = dialog->canvas();
        // Lets pending resize and layout events run, so the geometry read below is the settled
        // one.
        QCoreApplication::processEvents();
        // Both rectangles are put in the coordinates of scope. The canvas is clipped to the window
        // first, so a canvas reaching below the window would make the check fail.
        const QRect visible = QRect(canvas->mapTo(scope.get(), QPoint(0, 0)), canvas->size()).intersected(scope->rect());
        const QRectF shown = canvas->imageRect().translated(canvas->mapTo(scope.get(), QPoint(0, 0)));
        EXPECT_TRUE(QRectF(visible).contains(shown)) << "shown at " << shown.top() << ".." << shown.bottom()
                                                     << ", visible " << visible.top() << ".." << visible.bottom();
        EXPECT_NEAR(shown.width() / shown.height(), qreal(c.picture.width()) / c.picture.height(), 0.01);

        // Shrink the band from its top-left corner, then drag its bottom-right corner back out to
        // the shown picture's corner: it covers the picture's last row and column again.
        const QPointF origin = canvas->imageRect().topLeft();
        const qreal scale = canvas->imageRect().width() / c.picture.width();
        // A quarter of the way in from the left and the top; for the 1600 by 3292 picture that is
        // (400, 823).
        const QPoint inner = (origin + QPointF(c.picture.width() / 4.0, c.picture.height() / 4.0) * scale).toPoint();
        QTest::mousePress(canvas, Qt::LeftButton, {}, canvas->selectionOnScreen().topLeft().toPoint());
        QTest::mouseMove(canvas, inner);
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, inner);
        const QPoint corner = canvas->selectionOnScreen().bottomRight().toPoint();
        QTest::mousePress(canvas, Qt::LeftButton, {}, corner);
        // Five pixels past the corner, so rounding cannot leave out the last row or column. The
        // band stops at the picture's edge.
        QTest::mouseMove(canvas, canvas->imageRect().bottomRight().toPoint() + QPoint(5, 5));
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, canvas->imageRect().bottomRight().toPoint() + QPoint(5, 5));
        const QRect band = dialog->selection();
        // Whole-number division may drop a fraction, as with 1646 / 4 giving 411 for 411.5, and
        // the tolerance covers that.
        EXPECT_NEAR(band.left(), c.picture.width() / 4, 2 / scale);
        EXPECT_NEAR(band.top(), c.picture.height() / 4, 2 / scale);
        EXPECT_EQ(band.right(), c.picture.width() - 1);
        EXPECT_EQ(band.bottom(), c.picture.height() - 1);
        QTest::keyClick(dialog, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        ASSERT_TRUE(answer->has_value());
        EXPECT_EQ(QImageReader(**answer).size(), band.size());
    }
}

TEST_F(CaptureTest, EscapeCancelsTheCropDialog) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::gray);
    const QString source = root() + QStringLiteral("/small.png");
    image.save(source);
    std::optional<std::optional<QString>> answer;
    [](QWidget *anchor, QString path, std::optional<std::optional<QString>> *out) -> QCoro::Task<> {
        *out = co_await CropDialog::crop(anchor, path);
    }(reader, source, &answer);
    QTest::keyClick(Navigator::of(reader).top(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    // The dialog has ended, but without a path.
    EXPECT_FALSE(answer->has_value());
}

} // namespace
} // namespace pagora::test
