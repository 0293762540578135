/*
 * Checks the functions that turn notes into what the list shows: the tag filter and its chips,
 * highlight ranges, preview items, groups and rows, card labels and the text layout of a card.
 * They are called directly on a NotesState, a Note or plain texts built by hand, with no screen or
 * store. Several tests run through a table of cases, where SCOPED_TRACE names the case that
 * failed.
 */
#include "screens/notes/controller/notes_state.h"
#include "screens/notes/notes_list_view.h"
#include "screens/notes/notes_test_support.h"
#include "theme/app_theme.h"

#include <gtest/gtest.h>

using namespace pagora;
using test::noteWith;

namespace {

Tag tag(int64_t id, const QString &name) {
    Tag t;
    t.id = id;
    t.name = name;
    // Fixed, since no test here looks at the category.
    t.category = QStringLiteral("colors");
    return t;
}

NoteOutline outline(int64_t id, std::vector<Tag> tags, int64_t bookId = 7,
                    const QString &bookTitle = "Walden") {
    return NoteOutline{id, bookId, bookTitle, std::move(tags)};
}

// Keeps the order of the list, so a comparison checks the order as well as the members.
QList<int64_t> ids(const QList<NoteOutline> &notes) {
    QList<int64_t> out;
    for (const NoteOutline &note : notes) {
        out << note.id;
    }
    return out;
}

} // namespace

TEST(NotesState, TagFilter) {
    const Tag red = tag(1, "red"), blue = tag(2, "blue"), work = tag(3, "Work");
    NotesState state;
    // 11 plain, 12 red only, 13 red and blue, 14 work.
    state.notes = {outline(11, {}), outline(12, {red}), outline(13, {red, blue}), outline(14, {work})};
    struct Case {
        const char *name;
        QSet<int64_t> selected;
        QList<int64_t> expected;
    };
    const Case cases[] = {
        {"nothing selected", {}, {11, 12, 13, 14}},
        {"No Tag wins over two tags", {kNoTagChipId, 1, 2}, {11}},
        {"two tags: both needed", {1, 2}, {13}},
        {"one tag", {1}, {12, 13}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state.selectedTagIds = c.selected;
        // Selected tags are combined with "and": {1} lets 12 and 13 through, {1, 2} only 13. With
        // "No Tag" among them the other ids no longer count, and 11 is left.
        EXPECT_EQ(ids(filteredNotes(state)), c.expected);
    }

    // A selected tag whose notes the search no longer finds keeps its chip at 0 and still filters: the
    // list stays empty until the search or the chip changes. Counts come from the searched notes.
    state.notes = {outline(11, {}), outline(14, {work})};
    state.selectedTagIds = {1};
    // Holds the tag itself beside its id: no note carries red any more, so the chip could not get
    // its name from the notes.
    state.selectedTags = {{1, red}};
    EXPECT_TRUE(filteredNotes(state).isEmpty());
    const QList<TagChip> chips = notesChips(state);
    ASSERT_EQ(chips.size(), 3);
    // Note 11 is the one without a tag. Work comes next from note 14, and red, which no note has,
    // stands last.
    EXPECT_EQ(chips[0].count, 1);
    EXPECT_EQ(chips[1].tag->name, "Work");
    EXPECT_EQ(chips[2].tag->name, "red");
    EXPECT_EQ(chips[2].count, 0);
    EXPECT_TRUE(chips[2].selected);
}

TEST(NotesState, HighlightsAreFoundOnTheTextItself) {
    struct Case {
        QString text;
        QString query;
        QList<TextRange> expected;
    };
    const Case cases[] = {
        // "İ" is one unit that lower-cases to two: matching on a lower-cased copy would shift the range.
        {"İstanbul ist", "ist", {{9, 3}}},
        {"AbAb", "ab", {{0, 2}, {2, 2}}},
        {"aaa", "aa", {{0, 2}}},
        {"READING", "Read", {{0, 4}}},
        {"text", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " / " + c.query.toStdString());
        // "İstanbul " takes nine units, so the hit starts at 9; in a lower-cased copy it would be
        // at 10. Hits do not overlap: after {0, 2} in "aaa" the search goes on at 2, where one
        // letter is too few.
        EXPECT_EQ(highlightRanges(c.text, c.query), c.expected);
    }
}

TEST(NotesState, PreviewTakesTheFirstThreeVisibleBlocks) {
    const QByteArray png = test::pngBytes();
    NoteBlock broken = NoteBlock::imageBlock("x");
    // The kind still says picture, but the data no longer decodes.
    broken.data = QStringLiteral("@@not base64@@");
    struct Case {
        const char *name;
        std::vector<NoteBlock> blocks;
        QStringList expected;
    };
    // Turns each item into one string with its kind in front, so kind, text and order are compared
    // at once.
    auto describe = [](const QList<NotePreviewItem> &items) {
        QStringList out;
        for (const NotePreviewItem &item : items) {
            out << (item.kind == NotePreviewItem::Kind::image     ? QStringLiteral("image")
                    : item.kind == NotePreviewItem::Kind::ocrText ? QStringLiteral("ocr:") + item.text
                                                                  : QStringLiteral("text:") + item.text);
        }
        return out;
    };
    const Case cases[] = {
        {"three blank blocks hide a later text",
         {NoteBlock::textBlock(" "), NoteBlock::textBlock("\n"), NoteBlock::ocrTextBlock("  "),
          NoteBlock::textBlock("late")},
         {}},
        {"comments are not blocks of the preview",
         {NoteBlock::commentBlock("c"), NoteBlock::imageBlock(png), NoteBlock::ocrTextBlock(" read ", "t"),
          NoteBlock::commentBlock("d"), NoteBlock::textBlock("typed"), NoteBlock::textBlock("fourth")},
         {"image", "ocr:read", "text:typed"}},
        {"a picture that does not decode counts, shows nothing",
         {broken, NoteBlock::textBlock("after")},
         {"text:after"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The limit of three counts blocks that are not comments, before blank or undecodable ones
        // are dropped. Three blank blocks therefore use it up and "late" is not reached, while a
        // broken picture takes only one place. Texts are trimmed: " read " gives "ocr:read".
        EXPECT_EQ(describe(notePreviewItems(noteWith(c.blocks))), c.expected);
    }
}

TEST(NotesState, GroupsFollowEachBooksNewestNote) {
    // A group stands where its first note stands in the list: note 1 puts Walden first, note 2 the
    // -1 group second and note 5 Emma last.
    const QList<NoteOutline> notes = {outline(1, {}, 7, "Walden"), outline(2, {}, -1, "自由笔记"),
                                      outline(3, {}, 7, "Walden"), outline(4, {}, -1, "自由笔记"),
                                      outline(5, {}, 9, "Emma")};
    const QList<NoteGroup> groups = groupedNotes(notes);
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].title(), "Walden (2)");
    EXPECT_EQ(groups[1].title(), "自由笔记 (2)");
    EXPECT_EQ(groups[2].title(), "Emma (1)");
    EXPECT_EQ(groups[1].noteIds, QList<int64_t>({2, 4}));

    // Grouped rows: a header per section, cards only under open sections.
    NotesState state;
    state.notes = notes;
    // Groups are keyed by book id, -1 included, so one section opens and the other two show only
    // their headers.
    state.expandedGroups = {-1};
    QStringList rows;
    for (const NotesListEntry &entry : notesListEntries(state)) {
        rows << (entry.kind == NotesListEntry::Kind::header ? entry.title : QString::number(entry.noteId));
    }
    EXPECT_EQ(rows, QStringList({"Walden (2)", "自由笔记 (2)", "2", "4", "Emma (1)"}));
    state.groupByBook = false;
    // Five notes give five rows without headers, and the open section left in the state has no
    // effect.
    EXPECT_EQ(notesListEntries(state).size(), 5);
}

TEST(NotesState, CardTimeAndSource) {
    // Month, day and hour have no leading zero, the minutes always two digits.
    EXPECT_EQ(formatNoteCardTime(DateTime::local(2025, 3, 5, 9, 7)), "3-5 9:07");
    EXPECT_EQ(formatNoteCardTime(DateTime::local(2025, 12, 25, 23, 0)), "12-25 23:00");
    Note note = noteWith({}, QStringLiteral("Free Note"));
    EXPECT_EQ(noteCardSource(note), QStringLiteral("《Free Note》"));
    note.bookTitle.clear();
    // Without a title the plain word stands alone, with no title marks around it.
    EXPECT_EQ(noteCardSource(note), "note");
}

TEST(NotesState, CardTextIsElidedByHandAfterThreeLinesKeepingItsHighlights) {
    const QFont font = AppTheme::light().style(TextRole::bodyLarge).font();
    // 480 characters, far more than three lines of width 200 can hold.
    const QString longText = QStringLiteral("reading ").repeated(60);
    // The ranges are found on the full text, so many of them lie behind the point where the text
    // is cut; the layout has to cope with those.
    const CardParagraph paragraph(longText, font, 200, 24, 3, highlightRanges(longText, "READ"), Qt::black);
    EXPECT_EQ(paragraph.lineCount(), 3);
    // Three lines of 24 each.
    EXPECT_DOUBLE_EQ(paragraph.height(), 72);
    EXPECT_TRUE(paragraph.isElided());
    EXPECT_TRUE(paragraph.shownText().endsWith(QChar(0x2026)));

    // Short text: no ellipsis, as many lines as it has (line breaks kept).
    const CardParagraph shortOne(QStringLiteral("one\ntwo"), font, 200, 24, 3, {}, Qt::black);
    EXPECT_EQ(shortOne.lineCount(), 2);
    EXPECT_FALSE(shortOne.isElided());
    // A fourth line of text after a line break elides the third.
    const CardParagraph fourLines(QStringLiteral("a\nb\nc\nd"), font, 200, 24, 3, {}, Qt::black);
    EXPECT_EQ(fourLines.lineCount(), 3);
    // Each letter fits the width easily, so the number of lines alone forces the cut: "d" is
    // dropped and "c" gets the ellipsis.
    EXPECT_TRUE(fourLines.shownText().endsWith(QStringLiteral("c") + QChar(0x2026)));
}
