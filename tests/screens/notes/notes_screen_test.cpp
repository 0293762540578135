/*
 * Drives NotesScreen on a fake store and checks what searching, filtering, opening, commenting,
 * deleting and scrolling do to the list, the detail views and the stored notes. The fixture puts
 * the store into a ProviderContainer before a screen is built on it, so the test and the screen
 * work on the same notes. Changes made directly in the store are announced with bumpNotes, which
 * sends the notes signal. Reloads come later, so the tests wait for a load count or a state before
 * they check anything.
 */
#include "core/provider.h"
#include "providers/refresh_signals.h"
#include "providers/search_command_provider.h"
#include "repositories/data_repository_provider.h"
#include "screens/library/fake_store.h"
#include "screens/notes/note_comment_dialog.h"
#include "screens/notes/note_detail_view.h"
#include "screens/notes/notes_list_view.h"
#include "screens/notes/notes_screen.h"
#include "screens/notes/notes_test_support.h"
#include "support/await.h"
#include "theme/system_appearance.h"
#include "utils/logger.h"
#include "widgets/chip.h"
#include "widgets/chip_row.h"
#include "widgets/icon_button.h"
#include "widgets/kit_button.h"
#include "widgets/overlay.h"
#include "widgets/search_field.h"
#include "widgets/snack_bar.h"
#include "widgets/text_area.h"
#include "widgets/text_label.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace pagora;
using test::noteWith;

namespace {

class NotesScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixes the appearance so that the desktop's settings play no part. The overrides are
        // static and would outlive the fixture, which is why TearDown clears them.
        SystemAppearance::setOverrides(false, false);
        store = std::make_shared<test::FakeStore>();
        container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(store));
        // Book 7 is the default of addNote, so ordinary notes have a book to go back to. The
        // fixture adds no other book.
        Book walden;
        walden.id = 7;
        walden.title = QStringLiteral("Walden");
        store->add(walden);
    }
    void TearDown() override { SystemAppearance::setOverrides(std::nullopt, std::nullopt); }

    // Each note is dated one minute (60000 ms) per note already stored after the base time: the
    // first gets the base, the third the base + 120000. The returned reference leads into the
    // store's own list, so writing to it changes the stored note; copy what must outlast the next
    // addNote.
    Note &addNote(std::vector<NoteBlock> blocks, int64_t bookId = 7, const QString &bookTitle = "Walden") {
        Note note = noteWith(std::move(blocks), bookTitle, bookId,
                             1741165620000 + int64_t(store->notes.size()) * 60000);
        store->saveNote(note);
        return store->notes.back();
    }

    // Returns after the first load, so a load count taken afterwards starts from a settled screen.
    // The default size gives the portrait layout, 1200 x 800 the landscape one.
    std::unique_ptr<NotesScreen> showScreen(QSize size = QSize(600, 900), int debounceMs = 300) {
        auto screen = std::make_unique<NotesScreen>(container, router, debounceMs);
        screen->resize(size);
        screen->show();
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(test::waitUntil([&] { return screen->notes().state().hasLoaded; }));
        return screen;
    }

    void bumpNotes() { notifyNotesChanged(container); }

    ProviderContainer container;
    std::shared_ptr<test::FakeStore> store;
    test::RecordingNotesRouter router;
};

} // namespace

TEST_F(NotesScreenTest, TypingAndErasingWithinThePauseLoadsOnceWithTheFinalText) {
    addNote({NoteBlock::textBlock("Walden pond")});
    auto screen = showScreen();
    const int loads = screen->notes().loadCount();
    // The loop never goes back to the event loop, so the timer cannot fire between two texts. The
    // six changes end in one load for the empty text, even though the query is then the same as at
    // the start.
    for (const char *text : {"W", "Wa", "Wal", "Wa", "W", ""}) {
        screen->searchField()->setText(QString::fromUtf8(text));
    }
    ASSERT_TRUE(test::waitUntil([&] { return !screen->notes().debounceTimer()->isActive(); }));
    EXPECT_EQ(screen->notes().loadCount(), loads + 1);
    EXPECT_EQ(screen->notes().state().searchQuery, "");
    // The first section drops everything up to the first "] " and keeps the rest, later brackets
    // included; the second cuts before ", Time", whose value differs from run to run.
    EXPECT_EQ(Logger::sessionLogs().front().section("] ", 1).section(", Time", 0, 0),
              "[Notes][Search] Query: '', Results: 1");

    // A committed search narrows the list and survives a reload from the notes signal.
    addNote({NoteBlock::textBlock("Other")});
    // Upper case on purpose: the search finds "pond" all the same, while the query is kept as
    // typed.
    screen->searchField()->setText("POND");
    ASSERT_TRUE(test::waitUntil([&] { return screen->notes().state().searchQuery == "POND"; }));
    EXPECT_EQ(screen->notes().state().notes.size(), 1);
    bumpNotes();
    // Three loads since the start: the erased text, "POND" and the signal.
    ASSERT_TRUE(test::waitUntil([&] { return screen->notes().loadCount() == loads + 3; }));
    EXPECT_EQ(screen->notes().state().notes.size(), 1);
    EXPECT_EQ(screen->listView()->delegate()->query(), "POND");
}

TEST_F(NotesScreenTest, SearchCommandsFromElsewhere) {
    addNote({NoteBlock::textBlock("Walden pond")});
    // Read before the screen is built, so the channel's starting state is already there when the
    // screen attaches.
    SearchCommandNotifier &channel = container.read(notesSearchCommandProvider);
    auto screen = showScreen(QSize(600, 900), 0);
    // The channel's first command (sequence 0) is never applied.
    QCoreApplication::processEvents();
    const int loads = screen->notes().loadCount();
    EXPECT_EQ(channel.state().sequence, 0);
    EXPECT_EQ(screen->searchField()->text(), "");

    // The same query twice is two commands: each fills the field and reloads.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // In round two the query equals the one in force, so only a command that counts in its own
        // right, not as a change of text, brings the count to loads + 2.
        channel.issue(QStringLiteral("pond"));
        ASSERT_TRUE(test::waitUntil([&] { return screen->notes().loadCount() == loads + round; }));
        EXPECT_EQ(screen->searchField()->text(), "pond");
        EXPECT_EQ(screen->notes().state().searchQuery, "pond");
    }
}

TEST_F(NotesScreenTest, PortraitCardsOpenASheetAndLandscapeAPaneThatNeverShowsADeletedNote) {
    Note &first = addNote({NoteBlock::textBlock("first")});
    // Copied because the next addNote may move the stored notes and leave `first` dangling.
    const int64_t firstId = first.id;
    addNote({NoteBlock::textBlock("second")});
    auto screen = showScreen(QSize(1200, 800));
    EXPECT_TRUE(screen->isLandscape());
    EXPECT_EQ(screen->panePlaceholder()->text(), "请选择笔记");
    // Grouped, collapsed: one header; open it and pick the older note.
    ASSERT_EQ(screen->listView()->entries()->rowCount(), 1);
    screen->notes().toggleGroup(7);
    ASSERT_EQ(screen->listView()->entries()->rowCount(), 3);
    // Row 0 is the header and row 1 the newer note, so the older one is row 2.
    const Note picked = screen->listView()->entries()->noteAt(2);
    ASSERT_EQ(picked.id, firstId);
    screen->openNote(picked);
    EXPECT_TRUE(screen->paneDetail()->isVisible());
    EXPECT_EQ(screen->paneDetail()->blockTexts(), QStringList({"first"}));

    // Deleted elsewhere: after the reload the pane asks for a note again.
    store->deleteNote(firstId);
    bumpNotes();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->notes().state().selectedNote; }));
    EXPECT_TRUE(screen->panePlaceholder()->isVisible());
    // An edit through the stale note object stores nothing.
    Note stale = picked;
    EXPECT_EQ(screen->notes().saveComment(stale, "resurrect?"), NoteActionOutcome::noteGone);
    // A fresh copy, so that whatever saveComment did to `stale` has no part in this result.
    Note staleTags = picked;
    EXPECT_EQ(screen->notes().setNoteTags(staleTags, {}), NoteActionOutcome::noteGone);
    EXPECT_EQ(store->notes.size(), 1u);
    EXPECT_EQ(store->findNote(firstId), nullptr);

    // Portrait: a card opens the detail sheet, which closes when its note is deleted elsewhere.
    screen->resize(600, 900);
    const Note second = store->notes.front();
    screen->openNote(second);
    ASSERT_TRUE(test::waitUntil([&] { return screen->sheetDetail() && screen->sheetDetail()->isVisible(); }));
    store->deleteNote(second.id);
    bumpNotes();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->sheetDetail(); }));
    // That was the last note, so the list gives way to the empty page.
    EXPECT_EQ(screen->currentBody(), screen->emptyPage());
}

TEST_F(NotesScreenTest, CommentSetterThroughTheDetail) {
    // What is stored, what is typed, and what must come out. `comment` is nullopt when no comment
    // is left, which differs from an empty one.
    struct Case {
        const char *name;
        std::vector<NoteBlock> blocks;
        QString text;
        QStringList kinds;
        std::optional<QString> comment;
        QString button;
    };
    const Case cases[] = {
        {"empty removes",
         {NoteBlock::textBlock("t"), NoteBlock::commentBlock("old")},
         "  ",
         {"text"},
         std::nullopt,
         "添加笔记"},
        {"comment block moves to the end",
         {NoteBlock::commentBlock("old"), NoteBlock::textBlock("t")},
         " new ",
         {"text", "comment"},
         "new",
         "编辑"},
        {"two become one",
         {NoteBlock::commentBlock("a"), NoteBlock::textBlock("t"), NoteBlock::commentBlock("b")},
         "c",
         {"text", "comment"},
         "c",
         "编辑"},
    };
    // One screen serves all cases and the store is not emptied between them, so each case looks
    // its own note up by id.
    auto screen = showScreen(QSize(1200, 800));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Note &stored = addNote(c.blocks);
        Note note = stored;
        QCoreApplication::processEvents();
        screen->notes().selectNote(note);
        QPointer<NoteDetailView> pane(screen->paneDetail());
        // Runs up to the dialog and waits there; `note` has to stay alive until the await below.
        auto editing = screen->editComment(note, pane);
        ASSERT_TRUE(test::waitUntil([] { return NoteCommentDialog::current() != nullptr; }));
        // The text is trimmed before it is judged: "  " counts as empty and removes the comment, "
        // new " is stored as "new".
        NoteCommentDialog::current()->field()->setText(c.text);
        NoteCommentDialog::current()->save();
        test::await(std::move(editing));
        const Note saved = *store->findNote(note.id);
        QStringList kinds;
        for (const NoteBlock &block : saved.blocks()) {
            kinds << noteBlockKindName(block.kind);
        }
        // The order counts: in the second case {comment, text} must come back as {text, comment}.
        // Two comments leave a single block.
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(saved.comment(), c.comment);
        // The pane stays and shows the new comment at once.
        EXPECT_EQ(screen->paneDetail()->note().comment(), c.comment);
        // The label depends on the comment: without one the button offers to add, with one to
        // edit.
        EXPECT_EQ(screen->paneDetail()->editCommentButton()->text(), c.button);
        ASSERT_TRUE(SnackBar::current());
        EXPECT_EQ(SnackBar::current()->message(), "笔记已保存");
    }
}

TEST_F(NotesScreenTest, BackToTheBook) {
    // The fixture stores no book with id -1, so the way back has nothing to open.
    Note &free = addNote({NoteBlock::textBlock("free")}, -1, "自由笔记");
    const Note freeNote = free;
    Note &withPlace = addNote({NoteBlock::textBlock("placed")});
    // Set through the reference, so the stored note has the place as well as the copy taken below.
    withPlace.sourceProgress = 0.25;
    withPlace.sourceCfi = QString();
    const Note placed = withPlace;
    auto screen = showScreen();

    test::await(screen->backToBook(freeNote, nullptr));
    // A missing book must end in the message alone, with no call to the router.
    EXPECT_TRUE(router.opened.empty());
    ASSERT_TRUE(SnackBar::current());
    EXPECT_EQ(SnackBar::current()->message(), "原书已被删除");

    // An empty CFI opens the book at the progress alone.
    test::await(screen->backToBook(placed, nullptr));
    ASSERT_EQ(router.opened.size(), 1u);
    EXPECT_EQ(router.opened[0].book.title, "Walden");
    EXPECT_EQ(router.opened[0].cfi, std::nullopt);
    EXPECT_EQ(router.opened[0].progress, 0.25);
}

TEST_F(NotesScreenTest, EmptyStateAndChips) {
    // Shown while the store is empty, so the change from the empty page to the list can be seen.
    auto screen = showScreen();
    EXPECT_EQ(screen->currentBody(), screen->emptyPage());
    const Tag red = store->addTag(QStringLiteral("red"));
    const Tag blue = store->addTag(QStringLiteral("blue"));
    Note &tagged = addNote({NoteBlock::textBlock("tagged")});
    store->updateNoteTags(tagged, {red, blue});
    addNote({NoteBlock::textBlock("plain")});
    bumpNotes();
    ASSERT_TRUE(test::waitUntil([&] { return screen->notes().state().notes.size() == 2; }));
    EXPECT_EQ(screen->currentBody(), screen->listView());
    // "No Tag" and two tags: three chips, no expand toggle.
    ASSERT_EQ(screen->chipRow()->chips().size(), 3);
    EXPECT_EQ(screen->chipRow()->chips()[0]->text(), "无标签");
    screen->chipRow()->chips()[1]->click();
    // Chip 1 is one of the two tags; whichever it is, only the first note carries it.
    EXPECT_EQ(filteredNotes(screen->notes().state()).size(), 1);
    EXPECT_TRUE(screen->chipRow()->chips()[1]->isChecked());
}

TEST_F(NotesScreenTest, ALongListReadsItsCardsAPageAtATimeAsItIsScrolled) {
    // 70 notes over two books, the newest first; every seventh is red.
    const Tag red = store->addTag(QStringLiteral("red"));
    // Odd numbers go to Walden and even ones to Emma, 35 each. 0, 7, ... 63 are red, which makes
    // 10 red notes and 60 without a tag. Note 69 is the newest, so row r of the flat list shows
    // note 69 - r.
    for (int i = 0; i < 70; ++i) {
        Note &note = addNote({NoteBlock::textBlock(QStringLiteral("note %1").arg(i))}, i % 2 ? 7 : 9,
                             i % 2 ? "Walden" : "Emma");
        if (i % 7 == 0) {
            store->updateNoteTags(note, {red});
        }
    }
    auto screen = showScreen();
    NotesListView *list = screen->listView();
    NotesListModel *rows = list->entries();
    auto noteText = [&](int row) { return rows->noteAt(row).plainText; };
    auto badges = [&] {
        QList<std::optional<int>> counts;
        for (const Chip *chip : screen->chipRow()->chips()) {
            // A chip without a badge gives nullopt, so a missing count is not mistaken for 0.
            counts << chip->badge();
        }
        return counts;
    };

    // Grouped and collapsed, the sections and chips count every note while no card has been read.
    EXPECT_EQ(rows->entryAt(1).title, "Emma (35)");
    EXPECT_EQ(badges(), QList<std::optional<int>>({60, 10}));
    EXPECT_EQ(store->notesReadById, 0);
    // Flat: one page of cards.
    screen->groupButton()->click();
    ASSERT_EQ(rows->rowCount(), NotesListModel::kPageSize);
    EXPECT_EQ(store->notesReadById, NotesListModel::kPageSize);
    EXPECT_EQ(noteText(0), "note 69");

    // The wheel down to the end of the cards shown brings the next page.
    list->setFocus();
    // Stops as soon as the row count changes. The limit of 500 turns makes a list that never grows
    // fail at the ASSERT below instead of looping forever.
    for (int turn = 0; turn < 500 && rows->rowCount() == NotesListModel::kPageSize; ++turn) {
        const QPointF at = list->viewport()->rect().center();
        // -120 is one notch downwards. The event goes straight to the viewport, and the event loop
        // runs after each notch so that paging can happen.
        QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &wheel);
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(rows->rowCount(), 2 * NotesListModel::kPageSize);
    EXPECT_EQ(store->notesReadById, 2 * NotesListModel::kPageSize);
    // Row r shows note 69 - r, so note 10 belongs on row 59: two pages of 30.
    EXPECT_EQ(noteText(2 * NotesListModel::kPageSize - 1), "note 10");
    // End goes to the last card shown and brings the rest.
    QTest::keyClick(list, Qt::Key_End);
    ASSERT_TRUE(test::waitUntil([&] { return rows->rowCount() == 70; }));
    EXPECT_EQ(noteText(69), "note 0");

    // An edit and a delete far down the list show there, and every count follows.
    Note edited = rows->noteAt(65);
    ASSERT_EQ(edited.plainText, "note 4");
    EXPECT_EQ(screen->notes().saveComment(edited, QStringLiteral("later")), NoteActionOutcome::done);
    ASSERT_TRUE(test::waitUntil([&] { return rows->noteAt(65).comment() == QStringLiteral("later"); }));
    EXPECT_EQ(rows->rowCount(), 70);
    // Row 69 is note 0, which is red and belongs to Emma: red falls from 10 to 9 and Emma from 35
    // to 34, while the 60 without a tag stay.
    screen->notes().deleteNote(rows->noteAt(69));
    ASSERT_TRUE(test::waitUntil([&] { return rows->entries().size() == 69; }));
    EXPECT_EQ(rows->rowCount(), 69);
    EXPECT_EQ(noteText(68), "note 1");
    EXPECT_EQ(badges(), QList<std::optional<int>>({60, 9}));
    screen->groupButton()->click();
    EXPECT_EQ(rows->entryAt(1).title, "Emma (34)");
}
