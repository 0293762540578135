/*
 * Drives the shelf's import and restore flows through a scripted host and fake pickers, then
 * checks what reached the store, the router and the event list. A test fills the answer queues,
 * awaits a flow call and reads back the recorded messages, progress states and books. The queues
 * are used up front to back, so each must hold its answers in the order the flow asks. The restore
 * tests reuse the same host with a second flow built over a real repository. Files to import are
 * written to a directory kept apart from the library, so a copy can be told from its source.
 */
#include "core/app_exception.h"
#include "providers/shelf_import_activity_provider.h"
#include "repositories/local_data_repository.h"
#include "screens/library/controller/shelf_controller.h"
#include "screens/library/controller/shelf_import_flow.h"
#include "screens/library/fake_store.h"
#include "services/incoming_files.h"
#include "services/unified_epub_compiler.h"
#include "support/await.h"
#include "support/backup_files.h"
#include "support/fake_pickers.h"
#include "support/temp_dir.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pagora;

namespace {

// Answers the flow's dialogs from queues and records what it showed.
class FakeHost : public ShelfImportHost {
public:
    // Tests set this to false to play a shelf that is no longer on screen while an import is still
    // going on.
    bool shown = true;
    // Chinese is the default, so expected texts are Chinese unless a test clears this flag.
    bool zh = true;
    QStringList messages;
    QList<std::optional<bool>> modes;      // answers of the mode prompt, in order
    QList<std::optional<ImageSource>> sources;
    bool restore = true;
    // An empty string is an entered but empty password, while nullopt is a cancelled prompt; the
    // restore loop treats the two differently.
    QList<std::optional<QString>> passwords;
    QList<bool> passwordPrompts;           // wrongPassword of each prompt
    int modePrompts = 0;
    // Counts openings and closings alike, so a balanced run leaves an even number.
    int busyChanges = 0;

    bool isShown() const override { return shown; }
    bool isZh() const override { return zh; }
    void showMessage(const QString &text, std::optional<int>) override { messages << text; }
    // Hiding leaves the record alone, so tests can still read a message the flow has since taken
    // down.
    void hideMessage() override {}
    QCoro::Task<std::optional<ImageSource>> chooseImageSource(bool) override {
        // An empty queue answers as a cancelled dialog. A test that expects no prompt can leave it
        // empty, and takeFirst is not called on an empty list.
        co_return sources.isEmpty() ? std::nullopt : sources.takeFirst();
    }
    QCoro::Task<std::optional<bool>> promptImageImportMode() override {
        ++modePrompts;
        co_return modes.isEmpty() ? std::nullopt : modes.takeFirst();
    }
    QCoro::Task<bool> confirmRestore() override { co_return restore; }
    QCoro::Task<std::optional<QString>> promptRestorePassword(bool wrongPassword) override {
        // Recorded before the answer is taken, so the prompt that gets cancelled is in the list
        // too.
        passwordPrompts << wrongPassword;
        co_return passwords.isEmpty() ? std::nullopt : passwords.takeFirst();
    }
    void setRestoreBusy(bool) override { ++busyChanges; }
};

// One recorded call of the event callback, kept whole so that tests can compare the metadata as
// JSON.
struct Event {
    QString type;
    Json metadata;
    std::optional<int64_t> bookId;
};

// Wires a flow to fakes for its store, pickers, router and host. Text recognition, events and the
// notice of restored data are callbacks that only write to the fields below.
class ShelfImportFlowTest : public test::TempDirTest {
protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        Logger::resetForTesting();
        // The shelf has to exist before the flow, which is given a reference to it.
        shelf = std::make_unique<ShelfController>(*store, router);
        flow = std::make_unique<ShelfImportFlow>(
            *store, *shelf,
            ShelfImportServices{files, images,
                                [this](const Book &book, bool force) { ocr << (book.title + (force ? "!" : "")); },
                                [this](const QString &type, const Json &metadata, std::optional<int64_t> id) {
                                    // Events are appended in call order, so an index in this list
                                    // matches the order of the imports.
                                    events.push_back({type, metadata, id});
                                },
                                [this] { ++dataImported; }},
            host);
        // Copies the state at every change. The overlay is back at its empty state once an import
        // is awaited, so totals and stages can only be checked from this history.
        QObject::connect(flow.get(), &NotifierSignals::changed, [this] { progress << flow->state(); });
        QObject::connect(shelf.get(), &NotifierSignals::changed, [this] { ++reloads; });
        outside = QDir(QDir::tempPath()).filePath(QStringLiteral("outside"));
        QDir().mkpath(outside);
    }

    // A file outside the library with some content.
    QString makeFile(const QString &name, const QByteArray &bytes = "Call me Ishmael.\n") {
        const QString path = QDir(outside).filePath(name);
        QFile file(path);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns a string.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The bytes are flushed when the local QFile is destroyed on return, so the caller gets
        // the path of a complete file.
        file.write(bytes);
        return path;
    }
    QString makeImage(const QString &name) {
        const QString path = QDir(outside).filePath(name);
        // A real bitmap, so that the saved file can be decoded as an image.
        QImage image(24, 32, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        // QImage picks the format from the suffix, so the name must end in one it can write, such
        // as png or jpg.
        EXPECT_TRUE(image.save(path));
        return path;
    }
    // Titles come in store order, so comparing this list checks the order of saving as well as the
    // content.
    QStringList titles() const {
        QStringList list;
        for (const Book &book : store->books) {
            list << book.title;
        }
        return list;
    }

    // Declared before the controller and the flow that refer to it. Members are destroyed in
    // reverse order, so the store, router, pickers and host outlive both.
    std::shared_ptr<test::FakeStore> store = std::make_shared<test::FakeStore>();
    test::RecordingRouter router;
    test::FakeFilePicker files;
    test::FakeImagePicker images;
    FakeHost host;
    std::unique_ptr<ShelfController> shelf;
    std::unique_ptr<ShelfImportFlow> flow;
    QList<ImportProgress> progress;
    QStringList ocr;
    std::vector<Event> events;
    int dataImported = 0;
    int reloads = 0;
    QString outside;
};

TEST_F(ShelfImportFlowTest, PlannedCountsExtensionsAndTheImageCollectionTest) {
    // Builds picks from bare names. The paths do not exist, which shows that counting goes by the
    // name and opens nothing.
    const auto picked = [](const QStringList &names) {
        QList<PickedFile> list;
        for (const QString &name : names) {
            list.append({QStringLiteral("/x/") + name, name});
        }
        return list;
    };
    struct Case {
        QStringList names;
        int planned;
    };
    // In the first row three images make one book and the text file another, 1 + 1 = 2.
    // Unsupported types and names without an extension add nothing, and letter case does not
    // matter.
    const Case cases[] = {
        {{"a.png", "b.JPG", "c.jpeg", "d.txt"}, 2}, // all images of a pick are one book
        {{"a.heic", "b.zip"}, 0},
        {{"Book.EPUB", "r.pdf", "s.docx"}, 3},
        {{"noextension"}, 0},
        {{}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.names.join(QLatin1Char(',')).toStdString());
        EXPECT_EQ(ShelfImportFlow::countPlannedBookAdditions(picked(c.names)), c.planned);
    }
    EXPECT_EQ(ShelfImportFlow::extensionOf(QStringLiteral("/d/Book.EPUB")), QStringLiteral("epub"));
    // Without a dot the whole path comes back in lower case, not an empty string, so an empty
    // result cannot be used to detect a missing extension.
    EXPECT_EQ(ShelfImportFlow::extensionOf(QStringLiteral("/d/README")), QStringLiteral("/d/readme"));

    // Built from no images on purpose: a gallery counts as an image collection by its format, even
    // with an empty list.
    Book gallery = ShelfImportFlow::buildImageCollectionBook({}, QStringLiteral("g"));
    Book imageEpub;
    imageEpub.format = QStringLiteral("epub");
    // For an EPUB the file list decides: it must be non-empty and hold only image names, compared
    // without regard to case.
    imageEpub.filePaths = {QStringLiteral("1_a.PNG"), QStringLiteral("2_b.jpeg")};
    Book mixedEpub = imageEpub;
    // One name that is not an image is enough to make the EPUB an ordinary book.
    mixedEpub.filePaths << QStringLiteral("notes.txt");
    Book emptyEpub = imageEpub;
    emptyEpub.filePaths.clear();
    EXPECT_TRUE(ShelfImportFlow::isImageCollectionBook(gallery));
    EXPECT_TRUE(ShelfImportFlow::isImageCollectionBook(imageEpub));
    EXPECT_FALSE(ShelfImportFlow::isImageCollectionBook(mixedEpub));
    EXPECT_FALSE(ShelfImportFlow::isImageCollectionBook(emptyEpub));
    // The management sheet offers both gallery entries for a gallery, only "append" for an image EPUB.
    EXPECT_EQ(bookManageEntries(gallery, false, false).mid(0, 3),
              (QList<BookManageEntry>{BookManageEntry::appendImages, BookManageEntry::convertGallery,
                                      BookManageEntry::changeCover}));
    // Conversion is missing here because the book is already an EPUB.
    EXPECT_EQ(bookManageEntries(imageEpub, false, false).mid(0, 2),
              (QList<BookManageEntry>{BookManageEntry::appendImages, BookManageEntry::changeCover}));
    EXPECT_EQ(bookManageEntries(mixedEpub, false, false).first(), BookManageEntry::changeCover);
}

TEST_F(ShelfImportFlowTest, ThreePhotosAndATextBecomeTwoBooksAndNothingOpens) {
    files.answers = {{makeImage("p1.png"), makeImage("p2.jpg"), makeFile("x.txt"), makeImage("p3.jpeg")}};
    // True chooses the gallery format and false an EPUB. One answer is enough, since the three
    // photos are asked about together.
    host.modes = {true};
    test::await(flow->importDocuments());

    ASSERT_FALSE(progress.isEmpty());
    // Four files but two planned books: the three photos count as one and the text file as the
    // other.
    EXPECT_EQ(progress.first().totalCount, 2);
    EXPECT_EQ(progress.first().stage, QStringLiteral("正在准备导入…"));
    EXPECT_EQ(flow->state(), ImportProgress{}); // ended
    ASSERT_EQ(store->books.size(), 2u);
    // The text file comes first although two photos were picked before it: documents are saved in
    // the loop and the images are gathered into a book afterwards.
    const Book &text = store->books[0];
    EXPECT_EQ(text.title, QStringLiteral("x.txt")); // the file name, extension included
    EXPECT_EQ(text.author, QStringLiteral("未知"));
    const Book &gallery = store->books[1];
    EXPECT_EQ(gallery.title, QStringLiteral("图片合集"));
    EXPECT_EQ(gallery.format, QStringLiteral("gallery"));
    ASSERT_EQ(gallery.filePaths.size(), 3);
    // Only the end of the name is compared, because the copy in the library carries a prefix
    // before the original name.
    EXPECT_TRUE(gallery.filePaths[0].endsWith(QStringLiteral("_p1.png")));
    EXPECT_TRUE(gallery.filePaths[2].endsWith(QStringLiteral("_p3.jpeg")));
    for (const QString &name : gallery.filePaths) {
        // The book stores names relative to the library, so they must be resolved before looking
        // on disk.
        EXPECT_TRUE(QFileInfo::exists(StorageHelper::getAbsolutePath(name))) << name.toStdString();
    }
    EXPECT_EQ(gallery.coverPath, gallery.filePaths[0]);
    EXPECT_TRUE(router.opened.isEmpty());
    // The gallery line of the overlay names the collection; the count reached the total.
    EXPECT_EQ(progress.last().importing ? progress.last().completedCount : progress[progress.size() - 2].completedCount, 2);
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const ImportProgress &p) {
        return p.stage == QStringLiteral("正在整理图片合集…") && p.currentFile == QStringLiteral("图片合集");
    }));
    EXPECT_TRUE(events.empty()); // this import records no event
}

TEST_F(ShelfImportFlowTest, OnlyUnsupportedFilesCountThemselvesAndGetOneMessageEach) {
    files.answers = {{makeFile("a.heic"), makeFile("b.zip")}};
    host.zh = false;
    test::await(flow->importDocuments());
    // No book is planned from these two files, so the total falls back to the number of picked
    // files and does not show zero.
    EXPECT_EQ(progress.first().totalCount, 2);
    EXPECT_EQ(host.messages, (QStringList{QStringLiteral("This file type is not supported: a.heic"),
                                          QStringLiteral("This file type is not supported: b.zip")}));
    EXPECT_TRUE(store->books.empty());
    EXPECT_TRUE(router.opened.isEmpty());
    EXPECT_FALSE(flow->state().importing);
}

TEST_F(ShelfImportFlowTest, OnePickedPhotoOrDocumentIsOpenedAtOnce) {
    // Two answers for two separate picks. Only the first holds a photo, so a single mode answer
    // covers both imports.
    files.answers = {{makeImage("IMG_1.jpg")}, {makeFile("only.txt")}};
    host.modes = {false}; // EPUB
    test::await(flow->importDocuments());
    ASSERT_EQ(store->books.size(), 1u);
    EXPECT_EQ(store->books[0].title, QStringLiteral("IMG_1.jpg"));
    EXPECT_EQ(store->books[0].format, QStringLiteral("epub"));
    EXPECT_TRUE(QFileInfo::exists(StorageHelper::getAbsolutePath(store->books[0].filePath)));
    EXPECT_EQ(ocr, QStringList{QStringLiteral("IMG_1.jpg")}); // recognition started, not forced

    test::await(flow->importDocuments());
    // The list has grown by one per import: a pick that yields a single book opens it, unlike the
    // mixed pick above that yields two.
    EXPECT_EQ(router.opened, (QStringList{QStringLiteral("IMG_1.jpg"), QStringLiteral("only.txt")}));
}

TEST_F(ShelfImportFlowTest, CancelledModePromptKeepsSavedDocumentsAndReloadsTheShelf) {
    files.answers = {{makeFile("kept.txt"), makeImage("p.png")}};
    // The text file is already saved when this prompt comes, so cancelling drops the photo and
    // leaves the document.
    host.modes = {std::nullopt};
    test::await(flow->importDocuments());
    EXPECT_EQ(titles(), QStringList{QStringLiteral("kept.txt")});
    // Read from the controller, not the store: the shelf must reload on the cancelled path too, or
    // it would miss the saved book.
    ASSERT_EQ(shelf->state().books.size(), 1); // the shelf shows the saved book
    EXPECT_FALSE(flow->state().importing);
}

TEST_F(ShelfImportFlowTest, AFailureMidLoopEndsTheOverlayKeepsEarlierBooksAndIsShown) {
    const QString gone = makeFile("gone.txt");
    files.answers = {{makeFile("first.txt"), gone, makeFile("never.txt")}};
    // Removed after the path has been queued, so the flow meets the missing file in the second
    // round of its loop.
    QFile::remove(gone); // vanished between picking and importing
    test::await(flow->importDocuments());
    // The exception stops the loop: the book saved before it stays and the third file is not
    // reached.
    EXPECT_EQ(titles(), QStringList{QStringLiteral("first.txt")});
    ASSERT_EQ(host.messages.size(), 1);
    EXPECT_EQ(host.messages[0], QStringLiteral("选书失败了: 文件不存在：") + gone);
    EXPECT_EQ(flow->state(), ImportProgress{});

    files.answers = {{makeFile("again.txt")}};
    // Makes the store raise the error this time, not the file system; it must take the same way to
    // the message and still end the overlay.
    store->failNextSave = QStringLiteral("disk full");
    test::await(flow->importDocuments());
    EXPECT_EQ(host.messages.last(), QStringLiteral("选书失败了: disk full"));
    EXPECT_EQ(flow->state(), ImportProgress{});
}

// The files of one pick that would not open are told together, a line each (a newer message would hide
// an older one); the readable file of the pick is imported.
TEST_F(ShelfImportFlowTest, EveryFileOfAPickThatWouldNotOpenIsToldInOneMessage) {
    // Both broken files have supported extensions but contents that cannot be parsed. Unlike a
    // vanished file, they are skipped and the loop goes on, so the text file between them is
    // imported.
    files.answers = {{makeFile("bad.epub", "not a zip"), makeFile("kept.txt"), makeFile("notes.pdf", "just text")}};
    test::await(flow->importDocuments());
    EXPECT_EQ(titles(), QStringList{QStringLiteral("kept.txt")});
    ASSERT_EQ(host.messages.size(), 1) << host.messages.join(u'|').toStdString();
    const QStringList lines = host.messages[0].split(u'\n');
    // Two lines for two failures, in the order of the pick.
    ASSERT_EQ(lines.size(), 2) << host.messages[0].toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("无法导入「bad.epub」：")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("无法导入「notes.pdf」：")));
}

TEST_F(ShelfImportFlowTest, PhotoImportThroughTheSourceDialogRecordsItsEvent) {
    images.answers = {{makeImage("cam.jpg")}, {makeImage("g1.png"), makeImage("g2.png")}};
    // The first run takes one camera shot, the second picks two images from the gallery; each run
    // uses up one source, one picker answer and one mode.
    host.sources = {ImageSource::camera, ImageSource::gallery};
    host.modes = {true, false};
    test::await(flow->handleImageImport());
    test::await(flow->handleImageImport());
    EXPECT_EQ(images.asked, (QStringList{QStringLiteral("camera"), QStringLiteral("multi")}));
    // A single image gives the book its file name, while several share the fixed collection title.
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("cam.jpg"), QStringLiteral("图片合集")}));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, QStringLiteral("book.imported"));
    EXPECT_EQ(events[0].metadata, (Json{{"title", "cam.jpg"}, {"format", "gallery"}, {"source", "image_picker"},
                                        {"image_import_mode", "gallery"}}));
    EXPECT_EQ(events[1].metadata["image_import_mode"], "epub");
    EXPECT_EQ(router.opened, (QStringList{QStringLiteral("cam.jpg"), QStringLiteral("图片合集")}));

    // A failing copy is shown, not lost.
    images.answers = {{QDir(outside).filePath(QStringLiteral("missing.png"))}};
    host.sources = {ImageSource::gallery};
    test::await(flow->handleImageImport());
    EXPECT_EQ(host.messages.last(), QStringLiteral("选书失败了: 文件不存在：") + QDir(outside).filePath(QStringLiteral("missing.png")));
}

TEST_F(ShelfImportFlowTest, AppendingExtendsAGalleryButRebuildsAnImageEpub) {
    // Returns the name relative to the library, the same form in which a book keeps its files.
    const QString first = StorageHelper::copyToSandbox(makeImage("a.png"));
    // A gallery whose list is empty appends after its single file path.
    Book gallery = ShelfImportFlow::buildImageCollectionBook({first}, QStringLiteral("G"));
    // Only the list is emptied; the book's single file path still names the first image and is the
    // flow's fallback. Without it, appending would lose that image.
    gallery.filePaths.clear();
    store->saveBook(gallery);
    images.answers = {{makeImage("b.png")}};
    host.sources = {ImageSource::gallery};
    test::await(flow->appendImagesToGallery(gallery));
    // Read back from the store, because the local copy still has the empty list.
    Book stored = *store->find(gallery.id);
    ASSERT_EQ(stored.filePaths.size(), 2);
    EXPECT_EQ(stored.filePaths[0], first);
    EXPECT_EQ(stored.format, QStringLiteral("gallery"));
    EXPECT_EQ(stored.filePath, first);

    // Turns the two-image gallery into an EPUB, so appending one more image below must give three
    // source images.
    Book epub = test::await(ShelfImportFlow::compileBookAsEpub(stored, stored.filePaths));
    store->saveBook(epub);
    const QString oldEpub = epub.filePath;
    images.answers = {{makeImage("c.png")}};
    host.sources = {ImageSource::gallery};
    test::await(flow->appendImagesToGallery(epub));
    stored = *store->find(epub.id);
    EXPECT_EQ(stored.format, QStringLiteral("epub"));
    EXPECT_EQ(stored.filePaths.size(), 3);
    // An EPUB cannot just gain a list entry: it is compiled again into a file of another name, and
    // the book is pointed at it.
    EXPECT_NE(stored.filePath, oldEpub);
    EXPECT_TRUE(QFileInfo::exists(StorageHelper::getAbsolutePath(oldEpub))); // the earlier file stays
    EXPECT_TRUE(ocr.isEmpty()); // appending starts no recognition

    images.answers = {{QDir(outside).filePath(QStringLiteral("nope.png"))}};
    host.sources = {ImageSource::gallery};
    test::await(flow->appendImagesToGallery(stored));
    EXPECT_TRUE(host.messages.last().startsWith(QStringLiteral("追加图片失败: ")));
}

TEST_F(ShelfImportFlowTest, ConvertingAGalleryWithAnEmptyListUsesItsFilePath) {
    Book gallery = ShelfImportFlow::buildImageCollectionBook({StorageHelper::copyToSandbox(makeImage("only.png"))},
                                                             QStringLiteral("Solo"));
    // With no list, the conversion has to take its one page from the file path, which then becomes
    // the list of the stored book.
    gallery.filePaths.clear();
    store->saveBook(gallery);
    test::await(flow->convertGalleryToEpub(gallery));
    const Book stored = *store->find(gallery.id);
    EXPECT_EQ(stored.format, QStringLiteral("epub"));
    EXPECT_EQ(stored.filePaths, QStringList{gallery.filePath});
    EXPECT_EQ(ocr, QStringList{QStringLiteral("Solo!")}); // forced
    // The first message announces the work and the second its result, both in the same run.
    EXPECT_EQ(host.messages, (QStringList{QStringLiteral("正在生成 EPUB…"), QStringLiteral("已转为 EPUB 格式")}));
}

TEST_F(ShelfImportFlowTest, ReceivedFilesByKindOneAtATime) {
    // A real EPUB under an upper-case extension.
    const CompiledPublication built = test::await(UnifiedEpubCompiler::compileImageCollection(
        {StorageHelper::copyToSandbox(makeImage("page.png"))}, QStringLiteral("E"), QStringLiteral("A")));
    // The copy takes an upper-case extension, so the file is accepted only if extensions are
    // compared without regard to case.
    const QString epub = QDir(outside).filePath(QStringLiteral("Book.EPUB"));
    ASSERT_TRUE(QFile::copy(StorageHelper::getAbsolutePath(built.epubRelativePath), epub));
    const QString text = makeFile("twice.txt");
    const QString heic = makeFile("photo.heic");
    // A single answer, because of the five files only the PNG asks for a mode.
    host.modes = {true};
    for (const QString &path : {text, epub, text, heic, makeImage("pic.png")}) {
        // The call returns before the file is handled. Five are queued here without waiting, so
        // the order of the books below shows that they are taken in turn.
        flow->receiveFile(path);
    }
    ASSERT_TRUE(test::waitUntil([&] { return !flow->isHandlingReceived(); }));
    // The same document twice gives two books; the HEIC photo is ignored without a message.
    EXPECT_TRUE(host.messages.isEmpty()) << host.messages.join('|').toStdString();
    // Five files, four books: the repeated document is not merged and the HEIC photo leaves no
    // entry.
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("twice.txt"), QStringLiteral("Book.EPUB"),
                                     QStringLiteral("twice.txt"), QStringLiteral("pic.png")}));
    EXPECT_EQ(store->books[1].format, QStringLiteral("epub"));
    // Received books carry their own author text, different from the one given to books picked in
    // the app.
    EXPECT_EQ(store->books[0].author, QStringLiteral("外部导入"));
    EXPECT_EQ(store->books[3].author, QStringLiteral("外部导入"));
    ASSERT_EQ(events.size(), 4u);
    // The event gives the format as epub even for a plain text document.
    EXPECT_EQ(events[0].metadata, (Json{{"title", "twice.txt"}, {"format", "epub"}, {"source", "incoming_uri"}}));
    EXPECT_EQ(events[3].metadata["source"], "incoming_image");
    // Every book received here is opened, though several came together; a pick of several books
    // opens none.
    EXPECT_EQ(router.opened.size(), 4);

    // A received file that vanished before its turn fails with the screen's message.
    QFile::remove(text);
    flow->receiveFile(text);
    ASSERT_TRUE(test::waitUntil([&] { return !flow->isHandlingReceived(); }));
    ASSERT_EQ(host.messages.size(), 1);
    EXPECT_EQ(host.messages[0], QStringLiteral("打开文件失败: 文件不存在：") + text);
}

TEST_F(ShelfImportFlowTest, TheReportedActivityFollowsTheDocumentImportAndEndsWithTheFlow) {
    ShelfImportActivity activity;
    // Connected before the first import begins, so the list below starts with the first change.
    flow->reportActivityTo(activity);
    QList<bool> seen;
    QObject::connect(&activity, &NotifierSignals::changed, [&] { seen << activity.state(); });
    flow->beginImportProgress(2);
    flow->updateImportProgress(QStringLiteral("a"), QStringLiteral("a.txt"), 1);
    flow->endImportProgress();
    // The shelf went away mid-import (its overlay is left as it was): the import still ends.
    flow->beginImportProgress(1);
    host.shown = false;
    flow->endImportProgress();
    // The flow itself goes mid-import.
    host.shown = true;
    flow->beginImportProgress(3);
    // Destroying the flow in mid-import must switch the activity off, or it would stay true with
    // nobody left to end it.
    flow.reset();
    // Three imports give three pairs of true and false. The progress update inside the first adds
    // no entry, since the activity was already true.
    EXPECT_EQ(seen, (QList<bool>{true, false, true, false, true, false}));
}

TEST_F(ShelfImportFlowTest, IncomingArgumentsAreCheckedWithoutOpeningThem) {
    const QString regular = makeFile("ok.txt");
    const QString fifo = QDir(outside).filePath(QStringLiteral("pipe.txt"));
    // A pipe with an ordinary .txt name: the name alone would pass, so the kind of file has to be
    // checked without opening it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = QDir(outside).filePath(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(regular, link));
    struct Case {
        QString input;
        bool taken;
    };
    const Case cases[] = {
        {regular, true},
        {QUrl::fromLocalFile(regular).toString(), true},
        {QStringLiteral("https://example.com/a.epub"), false},
        {outside, false},                     // a directory
        {fifo, false},                        // would block whoever reads it
        {link, false},                        // links are not followed
        {QStringLiteral("/dev/null"), false}, // a device
        {QStringLiteral("relative.txt"), false},
        {QDir(outside).filePath(QStringLiteral("missing.txt")), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        // A file URL and a plain absolute path are both taken. The rest give no value, which also
        // covers a path that does not exist.
        EXPECT_EQ(IncomingFiles::localPathOf(c.input).has_value(), c.taken);
    }
    // Kept until the shelf subscribes, then delivered in order.
    IncomingFiles incoming;
    QStringList delivered;
    QObject::connect(&incoming, &IncomingFiles::received, [&](const QString &path) { delivered << path; });
    // The result counts the accepted entries: three are given, the pipe is refused, two remain.
    EXPECT_EQ(incoming.receive({regular, fifo, QUrl::fromLocalFile(regular).toString()}), 2);
    EXPECT_TRUE(delivered.isEmpty());
    incoming.subscribe();
    // The URL arrives as a plain path, and the same file given twice is delivered twice.
    EXPECT_EQ(delivered, (QStringList{regular, regular}));
}

// The cause is told in the interface's language after the screen's own prefix; the log keeps the English.
TEST_F(ShelfImportFlowTest, AReceivedFileWhoseNameIsNotUtf8IsRefusedWithAMessage) {
    // The command line's bytes as the toolkit hands them over: decoded as UTF-8, U+FFFD for the rest.
    for (const auto &[name, zh] : {std::pair("\xff\xfe.txt", true), std::pair("gbk-\xc4\xe3\xba\xc3.png", false)}) {
        host.zh = zh;
        // Joined from raw bytes, because a name with invalid UTF-8 cannot be made from a QString.
        const QByteArray native = QFile::encodeName(outside) + '/' + name;
        // The POSIX call takes those bytes as they are. O_EXCL makes it fail if the name already
        // exists, so the test owns a new file.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        // Decoding replaces the invalid bytes, so encoding the result again names a different
        // file. The real one can no longer be reached through this string.
        const QString decoded = QFile::decodeName(native);
        SCOPED_TRACE(decoded.toStdString());
        host.messages.clear();
        IncomingFiles incoming;
        QObject::connect(&incoming, &IncomingFiles::received, flow.get(), &ShelfImportFlow::receiveFile);
        // The same name as a path and as a URL. Both must get through to the flow to be refused
        // there with a message, hence the two equal messages expected below.
        incoming.receive({decoded, QUrl::fromLocalFile(decoded).toString()});
        incoming.subscribe();
        ASSERT_TRUE(test::waitUntil([&] { return !flow->isHandlingReceived(); }));
        const QString english = QStringLiteral("The file name is not valid UTF-8 and cannot be opened: ") + decoded;
        EXPECT_EQ(host.messages,
                  QStringList(2, QStringLiteral("打开文件失败: ") +
                                     (zh ? QStringLiteral("文件名不是有效的 UTF-8 编码，无法打开：") + decoded : english)));
        // The newest entry is at the front: in the second round it must name the second file. The
        // log line is English in both rounds, whatever the interface language.
        EXPECT_TRUE(Logger::sessionLogs().front().endsWith(QStringLiteral("[Library][Import][Warning] ") + english));
    }
    EXPECT_TRUE(store->books.empty());
}

// Adds a flow over a real repository, so that archives are really written and read back. The
// shelf, pickers and host are the ones of the base fixture.
class ShelfRestoreTest : public ShelfImportFlowTest {
protected:
    void SetUp() override {
        // Must run first, because the new flow below takes a reference to the shelf made there.
        ShelfImportFlowTest::SetUp();
        real = std::make_unique<LocalDataRepository>();
        real->init();
        // Recognition and events are ignored here; only the notice that data was restored is
        // counted.
        realFlow = std::make_unique<ShelfImportFlow>(
            *real, *shelf,
            ShelfImportServices{files, images, [](const Book &, bool) {},
                                [](const QString &, const Json &, std::optional<int64_t>) {},
                                [this] { ++dataImported; }},
            host);
        // Gives the exported backup one book to hold.
        Book book;
        book.title = QStringLiteral("Backed up");
        book.author = QStringLiteral("A");
        book.filePath = QStringLiteral("b.txt");
        real->saveBook(book);
    }
    std::unique_ptr<LocalDataRepository> real;
    // Declared after the repository it refers to, so it is destroyed first.
    std::unique_ptr<ShelfImportFlow> realFlow;
};

TEST_F(ShelfRestoreTest, PasswordLoopAsksWrongPasswordAgainAndCancelEndsQuietly) {
    const QString archive = test::await(real->exportData(QStringLiteral("s3cret")));
    // No password: "需要密码"; a wrong one, then an empty one: "密码错误" each time; then cancel.
    host.passwords = {QStringLiteral("wrong"), QString(), std::nullopt};
    test::await(realFlow->offerRestore(archive));
    // The flag tells whether a password was already refused: false for the first prompt, then true
    // after the wrong one and after the empty one. The cancel at the third prompt ends the loop.
    EXPECT_EQ(host.passwordPrompts, (QList<bool>{false, true, true}));
    EXPECT_TRUE(host.messages.isEmpty());
    EXPECT_EQ(dataImported, 0);

    // The right password, typed with a trailing space, is not trimmed: wrong; then the exact one.
    host.passwordPrompts.clear();
    host.passwords = {QStringLiteral("s3cret "), QStringLiteral("s3cret")};
    test::await(realFlow->offerRestore(archive));
    EXPECT_EQ(host.passwordPrompts, (QList<bool>{false, true}));
    EXPECT_EQ(host.messages, QStringList{QStringLiteral("数据恢复成功，页面已刷新")});
    // One notice in total: the cancelled restore and the refused passwords gave none.
    EXPECT_EQ(dataImported, 1);
    EXPECT_EQ(host.busyChanges % 2, 0); // the busy spinner always closes
}

TEST_F(ShelfRestoreTest, ABackupWithoutItsDataFileFailsWithTheError) {
    const QString archive = QDir(outside).filePath(QStringLiteral("empty.pgb"));
    ASSERT_TRUE(test::writeArchiveWithoutData(archive));
    test::await(realFlow->offerRestore(archive));
    // The error as raised after the prefix, in either language.
    EXPECT_EQ(host.messages, QStringList{QStringLiteral("恢复失败: Invalid backup: data.json not found")});
    // The failure is not about a password, so it must end the flow and not enter the password
    // loop.
    EXPECT_TRUE(host.passwordPrompts.isEmpty());
    host.zh = false;
    host.messages.clear();
    test::await(realFlow->offerRestore(archive));
    EXPECT_EQ(host.messages, QStringList{QStringLiteral("恢复失败: Invalid backup: data.json not found")});

    // The archive is still the broken one, so an empty message list shows that declining stops the
    // flow before the error could be reported.
    host.restore = false; // "取消" in the restore dialog
    host.messages.clear();
    test::await(realFlow->offerRestore(archive));
    EXPECT_TRUE(host.messages.isEmpty());
}

} // namespace
