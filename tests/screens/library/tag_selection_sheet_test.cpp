/*
 * Drives the tag picker over a fake store and checks how it groups, names and creates tags, and
 * when it hands a selection back. The fixture's open() starts run() as a coroutine, which stays
 * suspended until the sheet closes, then writes answer and finally done. Tests act on the sheet
 * that open() returns and wait for done before they look at answer. Because the coroutine writes
 * into the fixture, TearDown closes an open sheet and lets the coroutine finish before the members
 * go.
 */
#include "l10n/app_localizations.h"
#include "models/tag_display.h"
#include "screens/library/fake_store.h"
#include "support/await.h"
#include "theme/app_scope.h"
#include "theme/system_appearance.h"
#include "widgets/chip.h"
#include "widgets/overlay.h"
#include "widgets/tag_selection_sheet.h"
#include "widgets/text_field.h"

#include <QLineEdit>
#include <gtest/gtest.h>

using namespace pagora;

namespace {

QStringList names(const std::vector<Tag> &tags) {
    QStringList out;
    for (const Tag &tag : tags) {
        out << tag.name;
    }
    return out;
}

class TagPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Light theme and no animations, whatever the machine running the tests is set to.
        SystemAppearance::setOverrides(false, false);
        // Store order: a user tag first, then the colours, then more user tags.
        reading = store.addTag(QStringLiteral("novel"), QStringLiteral("reading"));
        // With the novel tag at index 0, the colours fill store.tags[1] (green) to store.tags[7]
        // (cyan), which the display name checks index directly.
        for (const char *colour : {"green", "red", "orange", "yellow", "blue", "purple", "cyan"}) {
            store.addTag(QString::fromLatin1(colour));
        }
        work = store.addTag(QStringLiteral("Plan"), QStringLiteral("Work"));
        scope.resize(800, 900);
        scope.show();
    }
    void TearDown() override {
        // A picker still open answers before the fixture goes: its answer arrives through the event
        // loop and is written into this fixture.
        if (auto *sheet = scope.findChild<TagSelectionSheet *>()) {
            BottomSheet::of(sheet)->finish();
        }
        if (task) {
            EXPECT_TRUE(test::waitUntil([this] { return done; }));
        }
        SystemAppearance::setOverrides(std::nullopt, std::nullopt);
    }

    // Opens the picker and gives its content.
    TagSelectionSheet *open(std::vector<Tag> initial) {
        answer.reset();
        // Set back for a second open() in one test, or a wait on done would end at once with the
        // first sheet's result.
        done = false;
        task = std::make_unique<QCoro::Task<>>(run(std::move(initial)));
        test::waitUntil([this] { return scope.findChild<TagSelectionSheet *>() != nullptr; });
        return scope.findChild<TagSelectionSheet *>();
    }
    QCoro::Task<> run(std::vector<Tag> initial) {
        answer =
            co_await TagSelectionSheet::show(&scope, store, std::move(initial), QStringLiteral("书籍标签"));
        // A dismissed sheet also leaves answer empty, so this flag is what tells dismissed from
        // still open.
        done = true;
    }

    // Declared before scope and so destroyed after it: the sheet is a child of scope and was
    // handed this store.
    test::FakeStore store;
    AppScope scope;
    Tag reading, work;
    std::unique_ptr<QCoro::Task<>> task;
    std::optional<std::vector<Tag>> answer;
    bool done = false;
};

} // namespace

TEST_F(TagPickerTest, ColoursFirstThenCategoriesByCodeUnitsWithDisplayNames) {
    const TagSections sections = groupTagsByCategory(store.getAllTags());
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].first, QStringLiteral("colors"));
    EXPECT_EQ(names(sections[0].second),
              QStringList({"green", "red", "orange", "yellow", "blue", "purple", "cyan"}));
    EXPECT_EQ(sections[1].first, QStringLiteral("Work")); // "W" sorts before "r"
    EXPECT_EQ(sections[2].first, QStringLiteral("reading"));

    TagSelectionSheet *sheet = open({});
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->headings(), QStringList({"颜色", "Work", "reading"}));
    EXPECT_EQ(sheet->chipFor(store.tags[1].id)->text(), QStringLiteral("绿"));
    EXPECT_EQ(sheet->chipFor(work.id)->text(), QStringLiteral("Plan"));
    // A copy of Plan, still in category Work, that bears a colour's name.
    Tag userGreen = work;
    userGreen.name = QStringLiteral("green");
    EXPECT_EQ(tagDisplayName(userGreen, true), QStringLiteral("green")); // a colour name only in "colors"
    EXPECT_EQ(tagDisplayName(store.tags[7], false), QStringLiteral("Cyan"));
    EXPECT_EQ(categoryDisplayName(QStringLiteral("colors"), false), QStringLiteral("Colors"));
}

TEST_F(TagPickerTest, AddingTagsSelectsThemOnceAndKeepsExistingCategories) {
    TagSelectionSheet *sheet = open({reading});
    ASSERT_NE(sheet, nullptr);
    struct Case {
        const char *category;
        const char *name;
        QStringList selected;
    };
    // The cases build on each other: each expected list is the selection left by all rows so far,
    // starting from novel.
    const Case cases[] = {
        {"Other", "  novel ", {"novel"}},              // existing and selected: no duplicate
        {"", "   ", {"novel"}},                        // blank name: nothing
        {"Other", "Plan", {"novel", "Plan"}},          // the existing tag, category untouched
        {"  ", "Sci-Fi", {"novel", "Plan", "Sci-Fi"}}, // blank category: "自定义"
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sheet->categoryField()->setText(QString::fromUtf8(c.category));
        sheet->nameField()->setText(QString::fromUtf8(c.name));
        emit sheet->nameField()->submitted();
        EXPECT_EQ(names(sheet->selectedTags()), c.selected);
    }
    // Equal names alone would not show that the stored tag was reused; the id does.
    EXPECT_EQ(sheet->selectedTags()[1].id, work.id);
    EXPECT_EQ(store.getOrCreateTag(QStringLiteral("Plan"), QStringLiteral("x")).category,
              QStringLiteral("Work"));
    // Sci-Fi is the one tag the loop creates, so it is the last in the store.
    EXPECT_EQ(store.tags.back().category, QStringLiteral("自定义"));
    EXPECT_EQ(sheet->nameField()->text(), QString()); // emptied; the category stays for the next one
    EXPECT_EQ(sheet->headings().last(), QStringLiteral("自定义"));
    EXPECT_TRUE(sheet->chipFor(store.tags.back().id)->isChecked());
}

TEST_F(TagPickerTest, OnlyApplyAnswers) {
    TagSelectionSheet *sheet = open({reading});
    sheet->toggleTag(reading);
    sheet->toggleTag(work);
    // By now novel is off and Plan is on, and none of that may reach the answer.
    BottomSheet::of(sheet)->finish(); // dismissed after toggles
    ASSERT_TRUE(test::waitUntil([this] { return done; }));
    EXPECT_EQ(answer, std::nullopt);
    // Deletes the first sheet now; otherwise findChild in open() could return it instead of the
    // new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed sheet goes

    sheet = open({reading});
    // Left untouched, the initial selection is itself the answer, unlike the empty optional of a
    // dismissal.
    sheet->apply();
    ASSERT_TRUE(test::waitUntil([this] { return done; }));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(names(*answer), QStringList({"novel"}));
}
