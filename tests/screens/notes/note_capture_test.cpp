/*
 * Checks how captured material becomes a stored note: which blocks it gets, where its text and
 * source come from, what a save signals and records, and what the sheet answers. The usual path is
 * capture(), then initialize() where text recognition matters, then edits, then save(), after
 * which the test reads the newest note from the fake store. Recognition is reached through the
 * channel registry, and a FakeOcrHost made on it before initialize() supplies the answers. All
 * controllers of a test share the container, so notes and refresh counters add up over several
 * saves.
 */
#include "assistant/memory/assistant_event_logger.h"
#include "assistant/sources/assistant_repository.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/preferences.h"
#include "core/provider.h"
#include "providers/image_ocr_providers.h"
#include "providers/refresh_signals.h"
#include "repositories/data_repository_provider.h"
#include "screens/library/fake_store.h"
#include "screens/notes/controller/note_capture_controller.h"
#include "screens/notes/note_capture_sheet.h"
#include "screens/notes/notes_test_support.h"
#include "support/await.h"
#include "support/fake_pickers.h"
#include "support/temp_dir.h"

#include "widgets/image_dialog_picker.h"
#include "widgets/kit_button.h"
#include "widgets/overlay.h"
#include "widgets/snack_bar.h"
#include "widgets/text_area.h"
#include "providers/assistant_providers.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pagora;
using test::FakeOcrHost;

namespace {

class NoteCaptureTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        store = std::make_shared<test::FakeStore>();
        container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(store));
        // Works on the fixture's own registry: with no FakeOcrHost on it, recognition counts as
        // unavailable.
        container.override(nativeOcrPlatformProvider, std::make_shared<NativeOcrPlatform>(channels));
        // Logs into the same preferences that events() reads back.
        container.override(assistantEventLoggerProvider,
                           std::make_shared<AssistantEventLogger>(preferences, [] {
                               return std::make_shared<AssistantRepository>();
                           }));
        book.id = 7;
        book.title = QStringLiteral("Walden");
        // Progress and position are what a capture from this book falls back on when its arguments
        // name no place.
        book.progress = 0.42;
        book.epubCfi = QStringLiteral("epubcfi(/6/4!/4/2:0)");
        picture = writeFile(QStringLiteral("pictures/page.png"), test::pngBytes());
    }

    // Services are taken from the container as it stands now, so overrides have to come first.
    // Recognition waits until a test calls initialize(), and the returned owner lets a test
    // destroy the controller while work is pending.
    std::unique_ptr<NoteCaptureController> capture(NoteCaptureArgs args = {}) {
        return std::make_unique<NoteCaptureController>(noteCaptureServices(container), picker, std::move(args));
    }

    // The kinds of the stored note's blocks, as stored ("image", "text", "ocr_text", "comment").
    static QStringList kinds(const Note &note) {
        QStringList out;
        for (const NoteBlock &block : note.blocks()) {
            out << noteBlockKindName(block.kind);
        }
        return out;
    }

    // The newest event is last, so tests take it with back().
    std::vector<AssistantEvent> events() { return AssistantEventStore(preferences).loadRecentEvents(50); }

    ProviderContainer container;
    MethodChannelRegistry channels;
    MemoryPreferences preferences;
    std::shared_ptr<test::FakeStore> store;
    test::FakeImagePicker picker;
    Book book;
    QString picture;
};

} // namespace

TEST_F(NoteCaptureTest, ModeImageBodyAndCommentDecideTheBlocks) {
    // No OCR host: recognition is unavailable, so the mode is set by hand here.
    struct Case {
        const char *name;
        bool image;
        NoteImageSaveMode mode;
        QString body;
        QString comment;
        QStringList expected;
    };
    // Texts are trimmed and blank ones give no block; what is left comes in the order image, text,
    // comment. With textOnly, "B" alone drops the image, but two blank texts would leave nothing
    // at all, so there the image stays.
    const Case cases[] = {
        {"nothing at all", false, NoteImageSaveMode::rich, "", "", {}},
        {"rich: image, text, comment", true, NoteImageSaveMode::rich, " B ", "C", {"image", "text", "comment"}},
        {"textOnly drops the image", true, NoteImageSaveMode::textOnly, "B", "", {"text"}},
        {"textOnly with empty texts keeps the image", true, NoteImageSaveMode::textOnly, "  ", "\n", {"image"}},
        {"imageOnly keeps the text too", true, NoteImageSaveMode::imageOnly, "B", "C", {"image", "text", "comment"}},
        {"comment alone", false, NoteImageSaveMode::rich, "", " C ", {"comment"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NoteCaptureArgs args;
        if (c.image) {
            args.imageBytes = test::pngBytes();
        }
        auto controller = capture(args);
        controller->setSaveMode(c.mode);
        controller->setBody(c.body);
        controller->setComment(c.comment);
        // The argument picks the language of the name a note without a book gets: true gives 自由笔记
        // below, false gives Free Note in a later test.
        ASSERT_TRUE(controller->save(true));
        const Note &note = store->notes.back();
        EXPECT_EQ(kinds(note), c.expected);
        for (const NoteBlock &block : note.blocks()) {
            // Image blocks may carry no text. Where there is one, it must equal its trimmed self:
            // " B " is stored as "B".
            if (block.text) {
                EXPECT_EQ(*block.text, block.text->trimmed());
            }
        }
    }
    // The empty free note is named after its book: "自由笔记" in Chinese.
    EXPECT_EQ(store->notes.front().title, QStringLiteral("自由笔记"));
    EXPECT_EQ(store->notes.front().bookId, -1);
}

TEST_F(NoteCaptureTest, RecognisedTextFillsAnEmptyBodyAndIsSavedAsOcrTextOnlyWhileUnchanged) {
    FakeOcrHost host(channels);
    host.text = QStringLiteral("  Call me Ishmael.\n");
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited" : "unchanged");
        NoteCaptureArgs args;
        args.imageBytes = test::pngBytes();
        auto controller = capture(args);
        // Recognition runs in here; its answer is trimmed before it becomes the body, and the
        // working host leaves the mode at rich.
        test::await(controller->initialize());
        EXPECT_EQ(controller->state().body, QStringLiteral("Call me Ishmael."));
        EXPECT_EQ(controller->state().saveMode, NoteImageSaveMode::rich);
        EXPECT_TRUE(controller->state().showsOcrModes());
        if (edited) {
            controller->setBody(QStringLiteral("Call me Ishmael!"));
        }
        ASSERT_TRUE(controller->save(false));
        const NoteBlock block = store->notes.back().blocks().at(1);
        // Block 0 is the image, so this is the text. Its kind depends on whether the body still
        // equals the recognised text: one changed character, "." to "!", makes it plain text and
        // drops the engine name.
        EXPECT_EQ(block.kind, edited ? NoteBlockKind::text : NoteBlockKind::ocrText);
        EXPECT_EQ(block.engine, edited ? std::nullopt : std::optional<QString>("tesseract"));
    }
    // Hints as asked, and the temporary copy of the picture lives in a private folder that is gone
    // once the text was read.
    EXPECT_EQ(host.lastArguments.toMap().value("languageHints").toStringList(), QStringList({"zh", "en"}));
    // The arguments kept are those of the last round; its file must be gone by now, so only the
    // path can be looked at.
    const QString copy = host.lastArguments.toMap().value("absolutePath").toString();
    EXPECT_TRUE(QFileInfo(copy).fileName().startsWith("note_capture_")) << copy.toStdString();
    EXPECT_TRUE(copy.endsWith(".jpg"));
    // The copy's folder is not the shared temporary directory itself, so the whole folder can be
    // removed with the picture.
    EXPECT_NE(QFileInfo(copy).absolutePath(), QFileInfo(temporaryDirectory()).absoluteFilePath());
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(copy).absolutePath()));
}

TEST_F(NoteCaptureTest, RecognitionOutcomes) {
    // A given body (a reader's selection) is never replaced; empty and failing answers set the notice;
    // an unavailable host is never asked and leaves the picture and the text to be saved together.
    struct Case {
        const char *name;
        bool available;
        std::optional<QString> text;   // none: the host fails
        std::optional<QString> selectedText;
        QString body;
        std::optional<QString> ocrError;
        NoteImageSaveMode mode;
        int calls;
    };
    // A working host is asked once even when the body is given; its text then leaves the body
    // alone. A blank answer trims to nothing and is reported as empty_result, while a failure
    // gives a different error. Of these rows, only the unavailable host turns the mode to
    // imageOnly, which by the first test still saves the typed text.
    const Case cases[] = {
        {"given body kept", true, "OCR", "Selected", "Selected", std::nullopt, NoteImageSaveMode::rich, 1},
        {"empty result", true, " \n ", std::nullopt, "", "empty_result", NoteImageSaveMode::rich, 1},
        {"failing", true, std::nullopt, std::nullopt, "", "cannot decode", NoteImageSaveMode::rich, 1},
        {"unavailable", false, "OCR", "typed", "typed", std::nullopt, NoteImageSaveMode::imageOnly, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeOcrHost host(channels);
        host.available = c.available;
        host.text = c.text;
        NoteCaptureArgs args;
        args.imageBytes = test::pngBytes();
        args.selectedText = c.selectedText;
        auto controller = capture(args);
        test::await(controller->initialize());
        EXPECT_EQ(host.recognizeCalls, c.calls);
        EXPECT_EQ(controller->state().body, c.body);
        EXPECT_EQ(controller->state().ocrError, c.ocrError);
        EXPECT_EQ(controller->state().saveMode, c.mode);
        EXPECT_FALSE(controller->state().isRecognizing);
        // An outcome holds a text or an error, not both.
        EXPECT_FALSE(controller->state().recognizedText && c.ocrError);
        ASSERT_TRUE(controller->save(true));
        // Whatever became of the text, the picture is saved, and as the first block.
        EXPECT_EQ(kinds(store->notes.back()).first(), "image");
    }
}

TEST_F(NoteCaptureTest, ALateAnswerForAClosedSheetIsDropped) {
    FakeOcrHost host(channels);
    host.text = QStringLiteral("late");
    // Keeps the answer back until release(), which gives the test time to destroy the controller
    // in between.
    host.holdRecognition = true;
    NoteCaptureArgs args;
    args.imageBytes = test::pngBytes();
    auto controller = capture(args);
    QCoro::Task<> running = controller->initialize();
    // Waits until the host has been asked; a controller destroyed earlier would not reach the case
    // of a late answer.
    ASSERT_TRUE(test::waitUntil([&] { return host.recognizeCalls == 1; }));
    EXPECT_TRUE(controller->state().isRecognizing);
    // From here the coroutine outlives its controller and must finish without touching it.
    controller.reset();
    host.release();
    test::await(std::move(running));
    EXPECT_TRUE(store->notes.empty());
}

TEST_F(NoteCaptureTest, SourceTypeProgressAndCfi) {
    struct Case {
        const char *name;
        bool withBook;
        bool image;
        std::optional<ImageSource> imageSource;
        std::optional<double> progress;
        std::optional<QString> cfi;
        QString sourceType;
        std::optional<double> expectedProgress;
        std::optional<QString> expectedCfi;
    };
    const QString bookCfi = QStringLiteral("epubcfi(/6/4!/4/2:0)");
    // Without a picture the type is free or, with a book, reader_selection; with one it is camera
    // unless the arguments name another source. Progress and position come from the arguments if
    // given, else from the book, else stay empty: 0.5 wins over the book's 0.42.
    const Case cases[] = {
        {"free", false, false, std::nullopt, std::nullopt, std::nullopt, "free", std::nullopt, std::nullopt},
        {"selection takes the book's place", true, false, std::nullopt, std::nullopt, std::nullopt,
         "reader_selection", 0.42, bookCfi},
        {"given place wins", true, false, std::nullopt, 0.5, QString("epubcfi(/6/8!/4/2:3)"), "reader_selection",
         0.5, QString("epubcfi(/6/8!/4/2:3)")},
        {"cropped picture counts as camera", true, true, std::nullopt, std::nullopt, std::nullopt, "camera", 0.42,
         bookCfi},
        {"gallery parameter", false, true, ImageSource::gallery, std::nullopt, std::nullopt, "gallery",
         std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NoteCaptureArgs args;
        if (c.withBook) {
            args.book = book;
        }
        if (c.image) {
            args.imageBytes = test::pngBytes();
        }
        args.imageSource = c.imageSource;
        args.sourceProgress = c.progress;
        args.sourceCfi = c.cfi;
        auto controller = capture(args);
        ASSERT_TRUE(controller->save(false));
        const Note &note = store->notes.back();
        EXPECT_EQ(note.sourceType, c.sourceType);
        EXPECT_EQ(note.sourceProgress, c.expectedProgress);
        EXPECT_EQ(note.sourceCfi, c.expectedCfi);
        EXPECT_EQ(note.bookId, c.withBook ? 7 : -1);
        EXPECT_EQ(note.bookTitle, c.withBook ? QString("Walden") : QString("Free Note"));
    }
}

TEST_F(NoteCaptureTest, APictureFromTheGalleryButtonLeavesTheSourceTypeAtCamera) {
    FakeOcrHost host(channels);
    host.text = QStringLiteral("text");
    auto controller = capture();
    test::await(controller->initialize());
    picker.answers = {{picture}};
    test::await(controller->pickImage(ImageSource::gallery));
    EXPECT_EQ(picker.asked, QStringList({"gallery"}));
    // A picked file is read where it lies, whereas a picture given as bytes goes through a
    // temporary copy.
    EXPECT_EQ(host.lastArguments.toMap().value("absolutePath").toString(), picture);
    EXPECT_EQ(controller->state().body, "text");
    ASSERT_TRUE(controller->save(true));
    // The source named in the pick is not carried over: the type follows from the capture's
    // arguments, which named none.
    EXPECT_EQ(store->notes.back().sourceType, "camera");
    // A cancelled pick changes nothing.
    auto second = capture();
    // One answer that holds no file, which stands for a cancelled dialog.
    picker.answers = {{}};
    test::await(second->pickImage(ImageSource::gallery));
    EXPECT_FALSE(second->state().image);
}

TEST_F(NoteCaptureTest, SavingSignalsAndRecordsTheNoteCreatedEvent) {
    FakeOcrHost host(channels);
    host.text = QStringLiteral("Quoted");
    const Tag red = store->addTag(QStringLiteral("red"));
    NoteCaptureArgs args;
    args.book = book;
    args.imageBytes = test::pngBytes();
    auto controller = capture(args);
    test::await(controller->initialize());
    controller->setSelectedTags({red});
    // Counters are compared with their value just before the save, so bumps made earlier do not
    // matter.
    const int notesBefore = container.read(notesRefreshSignalProvider).state();
    const int homeBefore = container.read(assistantHomeRefreshSignalProvider).state();
    ASSERT_TRUE(controller->save(true));
    EXPECT_EQ(container.read(notesRefreshSignalProvider).state(), notesBefore + 1);
    EXPECT_EQ(container.read(assistantHomeRefreshSignalProvider).state(), homeBefore + 1);
    ASSERT_EQ(store->notes.size(), 1u);
    EXPECT_EQ(store->notes[0].tags.size(), 1u);

    const std::vector<AssistantEvent> recorded = events();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].eventType, "note.created");
    EXPECT_EQ(recorded[0].bookId, 7);
    EXPECT_EQ(recorded[0].noteId, store->notes[0].id);
    // Compared as text, so the order of the keys is fixed too, as are the null values further
    // down.
    EXPECT_EQ(json::dumpString(recorded[0].metadata),
              QStringLiteral(R"({"book_title":"Walden","document_type":"note","source_type":"camera",)"
                             R"("has_image":true,"has_plain_text":true,"ocr_engine":"tesseract"})"));
    // A free note without picture or text gives no ids and no engine.
    ASSERT_TRUE(capture()->save(true));
    // The note itself stores -1 for its book, but that does not get into the event.
    EXPECT_EQ(events().back().bookId, std::nullopt);
    EXPECT_EQ(json::dumpString(events().back().metadata),
              QStringLiteral(R"({"book_title":"自由笔记","document_type":"note","source_type":"free",)"
                             R"("has_image":false,"has_plain_text":false,"ocr_engine":null})"));
}

TEST_F(NoteCaptureTest, SaveNeverStoresTheNoteTwice) {
    const Tag red = store->addTag(QStringLiteral("red"));
    auto controller = capture();
    controller->setBody(QStringLiteral("once"));
    ASSERT_TRUE(controller->save(true));
    // After a successful save the controller refuses another and returns false instead of
    // throwing.
    EXPECT_FALSE(controller->save(true));
    EXPECT_EQ(store->notes.size(), 1u);

    // The tag links fail after the note was stored: the sheet stays ready, and the next Save updates
    // that note instead of storing a second one.
    auto retried = capture();
    retried->setBody(QStringLiteral("twice?"));
    retried->setSelectedTags({red});
    store->failNextNoteTags = QStringLiteral("disk full");
    EXPECT_THROW(retried->save(true), AppException);
    EXPECT_FALSE(retried->state().isSaving);
    // One note from before and the one just stored: the error came after the insert, which is not
    // undone.
    EXPECT_EQ(store->notes.size(), 2u);
    // Still the event of the first note; the save that threw recorded none.
    EXPECT_TRUE(events().size() == 1u);
    // A changed body shows that the second save writes to the stored note and does not merely skip
    // it.
    retried->setBody(QStringLiteral("twice, edited"));
    ASSERT_TRUE(retried->save(true));
    ASSERT_EQ(store->notes.size(), 2u);
    EXPECT_EQ(store->notes.back().plainText, "twice, edited");
    EXPECT_EQ(store->notes.back().tags.size(), 1u);
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(NoteCaptureTest, TheSheetAnswersTrueOnceSavedAndNothingWhenDismissed) {
    // The deleter does nothing, because the picker is a member of the fixture and not owned by the
    // pointer.
    container.override(imagePickerProvider, std::shared_ptr<ImagePicker>(&picker, [](ImagePicker *) {}));
    picker.camera = false;
    QWidget host;
    host.resize(600, 900);
    host.show();
    NoteCaptureArgs args;
    args.book = book;
    args.selectedText = QStringLiteral("A quoted line");
    auto saving = NoteCaptureSheet::show(&host, container, args);
    // show() builds the sheet before it first suspends, so it can be found without waiting.
    NoteCaptureSheet *sheet = host.findChild<NoteCaptureSheet *>();
    ASSERT_TRUE(sheet);
    // A reader's selection is the body: no picture buttons.
    EXPECT_FALSE(sheet->cameraButton()->isVisible());
    EXPECT_FALSE(sheet->galleryButton()->isVisible());
    EXPECT_EQ(sheet->bodyField()->text(), "A quoted line");
    sheet->commentField()->setText(QStringLiteral("mine"));
    sheet->saveButton()->click();
    EXPECT_TRUE(test::await(std::move(saving)));
    ASSERT_EQ(store->notes.size(), 1u);
    EXPECT_EQ(kinds(store->notes[0]), QStringList({"text", "comment"}));
    EXPECT_EQ(store->notes[0].sourceType, "reader_selection");
    ASSERT_TRUE(SnackBar::current());
    EXPECT_EQ(SnackBar::current()->message(), "笔记已采集");

    // Dismissed: no answer, nothing stored; without a camera only the gallery button shows.
    auto dismissed = NoteCaptureSheet::show(&host, container, {});
    NoteCaptureSheet *blank = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // The saved sheet may still be among the children. Its gallery button is hidden because it
        // had a selection, so a visible one marks the new sheet.
        for (NoteCaptureSheet *open : host.findChildren<NoteCaptureSheet *>()) {
            if (open->galleryButton()->isVisible()) {
                blank = open;
            }
        }
        return blank != nullptr;
    }));
    EXPECT_FALSE(blank->cameraButton()->isVisible());
    BottomSheet::of(blank)->finish();
    EXPECT_FALSE(test::await(std::move(dismissed)));
    EXPECT_EQ(store->notes.size(), 1u);
}
