/*
 * Exercises the small controls with real pointer, key and focus events inside one shown window.
 * The fixture puts a button and a three-part segmented control into an AppScope, and some tests
 * add a chip row or a search bar to the same layout. The tests hold the controls to one pattern:
 * user input is only reported through a signal, and the visible state changes when the test, as
 * the owner, sets it. Keyboard checks depend on the window being active, which the setup waits
 * for.
 */
#include "theme/app_scope.h"
#include "theme/system_appearance.h"
#include "widgets/chip.h"
#include "widgets/kit_button.h"
#include "widgets/kit_paint.h"
#include "widgets/search_bar.h"
#include "widgets/search_field.h"
#include "widgets/segmented_control.h"
#include "widgets/tag_chip_row.h"

#include <QAccessible>
#include <QLineEdit>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pagora;

namespace {

class KitControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SystemAppearance::setOverrides(false, false);
        layout = new QVBoxLayout(&scope);
        button = new KitButton(KitButton::Kind::filled, QStringLiteral("保存"));
        segments = new SegmentedControl;
        segments->setSegments(
            {{"brightness_auto", "跟随系统"}, {"light_mode", "亮色"}, {"dark_mode", "暗色"}});
        segments->setSelectedIndex(0);
        // The layout is installed on scope, so adding a widget makes it a child of scope. The raw
        // pointers below therefore stay valid until the fixture destroys scope.
        layout->addWidget(button);
        layout->addWidget(segments);
        scope.resize(400, 200);
        scope.show();
        QApplication::setActiveWindow(&scope);
        // Without an active window no widget reports focus. A failed assertion here also keeps the
        // test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&scope));
    }
    void TearDown() override { SystemAppearance::setOverrides(std::nullopt, std::nullopt); }

    static QAccessibleInterface *accessible(QWidget *widget) {
        return QAccessible::queryAccessibleInterface(widget);
    }

    AppScope scope;
    QVBoxLayout *layout = nullptr;
    KitButton *button = nullptr;
    SegmentedControl *segments = nullptr;
};

} // namespace

TEST_F(KitControlsTest, ButtonsClickWithPointerSpaceAndEnterAndNameThemselvesByTheirLabel) {
    QSignalSpy clicked(button, &KitButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    QTest::keyClick(button, Qt::Key_Return);
    QTest::keyClick(button, Qt::Key_Enter);
    // One pointer click and three keys make four. The count must still be four after the disabled
    // button gets Return.
    EXPECT_EQ(clicked.count(), 4);
    EXPECT_EQ(accessible(button)->role(), QAccessible::Button);
    EXPECT_EQ(accessible(button)->actionInterface()->actionNames(),
              QStringList{QAccessibleActionInterface::pressAction()});
    EXPECT_EQ(accessible(button)->text(QAccessible::Name), QStringLiteral("保存"));
    button->setText(QStringLiteral("Save"));
    EXPECT_EQ(accessible(button)->text(QAccessible::Name), QStringLiteral("Save"));

    button->setEnabled(false);
    QTest::keyClick(button, Qt::Key_Return);
    EXPECT_EQ(clicked.count(), 4);
}

TEST_F(KitControlsTest, SegmentsAreSingleChoiceButtonsThatTheOwnerSelects) {
    QSignalSpy chosen(segments, &SegmentedControl::segmentChosen);
    const QList<SegmentButton *> buttons = segments->buttons();
    ASSERT_EQ(buttons.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(accessible(buttons[i])->role(), QAccessible::RadioButton);
        EXPECT_EQ(accessible(buttons[i])->text(QAccessible::Name), segments->segments()[i].label);
        // The rectangle the control reports for an index has to be the place of the real button.
        EXPECT_EQ(buttons[i]->geometry(), segments->segmentRect(i));
    }

    // A click asks; the selection moves only when the owner sets it.
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    // takeFirst also empties the spy, so the list read further down holds only what the keys asked
    // for.
    EXPECT_EQ(chosen.takeFirst().at(0).toInt(), 2);
    EXPECT_TRUE(buttons[0]->isChecked());
    EXPECT_FALSE(buttons[2]->isChecked());
    segments->setSelectedIndex(2);
    EXPECT_TRUE(buttons[2]->isChecked());
    EXPECT_FALSE(buttons[0]->isChecked());

    // Space and Enter ask for the focused segment; arrows move along and ask for the next one.
    buttons[1]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(buttons[1], Qt::Key_Space);
    QTest::keyClick(buttons[1], Qt::Key_Enter);
    QTest::keyClick(buttons[1], Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget(), buttons[0]);
    QList<int> asked;
    for (const QList<QVariant> &signal : chosen) {
        asked << signal.at(0).toInt();
    }
    // Space and Enter both ask for segment 1, which has the focus. Left moves the focus to segment
    // 0 and asks for that. The selection stays at 2 throughout, because the owner does not follow.
    EXPECT_EQ(asked, (QList<int>{1, 1, 0}));

    // Nothing chosen: no segment is checked.
    segments->setSelectedIndex(-1);
    for (SegmentButton *b : buttons) {
        EXPECT_FALSE(b->isChecked());
    }
}

// Segments may have labels only: the chosen one shows its check and the others no picture at all
// (asking for a nameless icon made the SVG reader complain on every paint).
TEST_F(KitControlsTest, SegmentsWithoutIconsPaintWithoutAskingForAPicture) {
    // A Qt message handler is a plain function pointer, so the lambda cannot capture and has to
    // write to a static. The static outlives the test, hence the clear before use.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &, const QString &message) {
            if (type != QtDebugMsg && type != QtInfoMsg) {
                warnings << message;
            }
        });
    segments->setSegments({{"", "划线"}, {"", "想法"}});
    segments->setSelectedIndex(0);
    // grab paints the control at once, so a warning from painting arrives while the handler is
    // installed.
    const QImage before = segments->grab().toImage();
    segments->setSelectedIndex(1);
    const QImage after = segments->grab().toImage();
    // The handler applies to the whole process, so the previous one goes back before the test
    // ends.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
    // The check moved with the choice.
    EXPECT_NE(before, after);
}

TEST_F(KitControlsTest, TheFocusRingShowsForKeyboardFocusOnly) {
    QTest::mouseClick(button, Qt::LeftButton);
    // Focus is given with a mouse reason, so the button holds it whether or not the click had
    // already moved it there.
    button->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(button->hasFocus());
    EXPECT_FALSE(showsFocusRing(button));
    // Tab moves the focus on to the first segment with a keyboard reason, so the ring shows there
    // and not on the button.
    QTest::keyClick(button, Qt::Key_Tab);
    QWidget *next = QApplication::focusWidget();
    EXPECT_EQ(next, segments->buttons()[0]);
    EXPECT_TRUE(showsFocusRing(next));
    EXPECT_FALSE(showsFocusRing(button));
}

TEST_F(KitControlsTest, ATagChipRowReportsClicksAndKeepsTheFocusedChipWhenItsChipsChange) {
    auto *row = new TagChipRow(true);
    layout->addWidget(row);
    Tag work;
    work.id = 7;
    work.name = QStringLiteral("Work");
    // The third value comes back as the chip's badge and the fourth as its checked state. The
    // entry without a tag gets a label of its own.
    const QList<TagChip> chips{{kNoTagChipId, std::nullopt, 2, false}, {7, work, 1, false}};
    row->setTagChips(chips);
    ASSERT_EQ(row->chips().size(), 2);
    EXPECT_EQ(row->chips()[0]->text(), QStringLiteral("无标签"));
    EXPECT_EQ(row->chips()[1]->badge(), 1);

    QList<Tag> tags;
    QObject::connect(row, &TagChipRow::tagClicked, row, [&](const Tag &tag) { tags.append(tag); });
    QSignalSpy noTag(row, &TagChipRow::noTagClicked);
    QTest::mouseClick(row->chips()[1], Qt::LeftButton);
    QTest::mouseClick(row->chips()[0], Qt::LeftButton);
    EXPECT_EQ(tags, QList<Tag>{work});
    EXPECT_EQ(noTag.count(), 1);
    EXPECT_FALSE(row->chips()[1]->isChecked()); // the owner's state decides

    // The same chips again change nothing; a selection replaces them, and the focus stays in place.
    Chip *shown = row->chips()[1];
    row->setTagChips(chips);
    // The same pointer shows that equal chips were kept and not rebuilt.
    EXPECT_EQ(row->chips()[1], shown);
    shown->setFocus(Qt::TabFocusReason);
    QList<TagChip> selected = chips;
    selected[1].selected = true;
    row->setTagChips(selected);
    // The changed selection builds a new chip at index 1. The focus has to pass to it, or a
    // keyboard user would lose their place on every toggle.
    ASSERT_NE(row->chips()[1], shown);
    EXPECT_TRUE(row->chips()[1]->isChecked());
    EXPECT_TRUE(row->chips()[1]->hasFocus());
}

TEST_F(KitControlsTest, CtrlFInTheScreenOfASearchBarSelectsItsField) {
    auto *bar = new SearchBar(&scope);
    layout->addWidget(bar);
    bar->field()->setText(QStringLiteral("old query"));
    button->setFocus(Qt::TabFocusReason);
    // The shortcut is typed at the button, outside the bar, so the bar has to catch it for the
    // whole screen. The old text ends up selected, so typing replaces it.
    QTest::keySequence(button, QKeySequence::Find);
    EXPECT_TRUE(bar->field()->lineEdit()->hasFocus());
    EXPECT_EQ(bar->field()->lineEdit()->selectedText(), QStringLiteral("old query"));
}
