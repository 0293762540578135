/*
 * Checks press feedback, haptics and the loading skeleton without depending on real animation
 * time. Tests set the clock of a named animation and read the value it gives, so halfway through a
 * press is an exact number. A counting haptic backend is installed for every test, and the tap
 * handler writes down which haptics came before it, so one string proves both the action and its
 * order. Reader haptics live in a process-wide instance, so the test that switches them off must
 * switch them on again.
 */
#include "core/preferences.h"
#include "support/animation_time.h"
#include "support/await.h"
#include "theme/app_scope.h"
#include "theme/motion.h"
#include "theme/system_appearance.h"
#include "widgets/haptics.h"
#include "widgets/pagora_pressable.h"
#include "widgets/pagora_skeleton.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace pagora;

namespace {

struct CountingHaptics : HapticBackend {
    QStringList given;
    void lightImpact() override { given << "light"; }
    void mediumImpact() override { given << "medium"; }
    void selectionClick() override { given << "selection"; }
};

class PressableTest : public ::testing::Test {
protected:
    void SetUp() override {
        SystemAppearance::setOverrides(false, true);
        Haptics::setBackend(haptics);
    }
    void TearDown() override {
        Haptics::setBackend(nullptr);
        SystemAppearance::setOverrides(std::nullopt, std::nullopt);
    }

    PagoraPressable *make(PagoraHaptic kind, bool withLongPress) {
        auto *content = new QWidget;
        pressable = std::make_unique<PagoraPressable>(content, kind);
        // Records the haptics given so far at the moment of the tap. Feedback given after the
        // action would leave the text after "tap after" empty.
        QObject::connect(pressable.get(), &PagoraPressable::clicked,
                         [this] { actions << QStringLiteral("tap after %1").arg(haptics->given.join(',')); });
        // The connection is optional because the widget behaves differently when nothing listens
        // for a long press.
        if (withLongPress) {
            QObject::connect(pressable.get(), &PagoraPressable::longPressed, [this] { actions << "long"; });
        }
        pressable->resize(120, 168);
        pressable->show();
        return pressable.get();
    }

    std::shared_ptr<CountingHaptics> haptics = std::make_shared<CountingHaptics>();
    std::unique_ptr<PagoraPressable> pressable;
    QStringList actions;
};

} // namespace

TEST_F(PressableTest, PressesInOverItsDurationAndTapsWithFeedbackFirst) {
    PagoraPressable *p = make(PagoraHaptic::medium, true);
    const QPoint centre(60, 84);
    QTest::mousePress(p, Qt::LeftButton, {}, centre);
    EXPECT_EQ(p->pressValue(), 0.0); // runs in, does not jump
    ASSERT_TRUE(test::setAnimationTime(p, "pressValue", motion::kPressMs / 2));
    EXPECT_DOUBLE_EQ(p->pressValue(), 0.5);
    test::setAnimationTime(p, "pressValue", motion::kPressMs);
    EXPECT_EQ(p->pressValue(), 1.0);
    QTest::mouseRelease(p, Qt::LeftButton, {}, centre);
    EXPECT_EQ(actions, QStringList{"tap after medium"}); // the feedback comes before the action
    // The release starts a run of its own, so its time counts from zero again.
    ASSERT_TRUE(test::setAnimationTime(p, "pressValue", motion::kPressMs));
    EXPECT_EQ(p->pressValue(), 0.0);

    // Released halfway in, it runs back over the time it ran in.
    QTest::mousePress(p, Qt::LeftButton, {}, centre);
    test::setAnimationTime(p, "pressValue", motion::kPressMs / 2);
    QTest::mouseRelease(p, Qt::LeftButton, {}, centre);
    // The press had reached 0.5, so the way back takes half of kPressMs. A quarter of kPressMs is
    // the middle of that run, which leaves 0.25.
    ASSERT_TRUE(test::setAnimationTime(p, "pressValue", motion::kPressMs / 4));
    EXPECT_DOUBLE_EQ(p->pressValue(), 0.25);
}

TEST_F(PressableTest, DraggedAwayOrLongPressedRunsNoTap) {
    PagoraPressable *p = make(PagoraHaptic::light, true);
    QTest::mousePress(p, Qt::LeftButton, {}, QPoint(60, 84));
    // The point is 56 pixels lower but still inside the 168 pixel widget, so it is the distance
    // moved that cancels the tap. Coming back before the release does not revive it.
    QTest::mouseMove(p, QPoint(60, 140));
    QTest::mouseRelease(p, Qt::LeftButton, {}, QPoint(60, 84));
    EXPECT_TRUE(actions.isEmpty());

    QTest::mousePress(p, Qt::LeftButton, {}, QPoint(60, 84));
    // The pointer is held still and the test waits for the long press to fire by itself.
    ASSERT_TRUE(test::waitUntil([&] { return !actions.isEmpty(); }));
    EXPECT_EQ(actions, QStringList{"long"});
    test::setAnimationTime(p, "pressValue", motion::kPressMs);
    EXPECT_EQ(p->pressValue(), 1.0); // still pressed in until the pointer goes up
    QTest::mouseRelease(p, Qt::LeftButton, {}, QPoint(60, 84));
    // The release after a long press adds no tap, and so no light haptic either.
    EXPECT_EQ(actions, QStringList{"long"});
    EXPECT_TRUE(haptics->given.isEmpty());
    ASSERT_TRUE(test::setAnimationTime(p, "pressValue", motion::kPressMs));
    EXPECT_EQ(p->pressValue(), 0.0);
}

TEST_F(PressableTest, WithoutALongPressListenerAHoldIsATapAndKeysTapToo) {
    PagoraPressable *p = make(PagoraHaptic::none, false);
    QTest::mousePress(p, Qt::LeftButton, {}, QPoint(10, 10));
    // Nothing listens for a long press, so none is timed: however long the hold, it stays a tap.
    for (const QTimer *timer : p->findChildren<QTimer *>()) {
        EXPECT_FALSE(timer->isActive());
    }
    QTest::mouseRelease(p, Qt::LeftButton, {}, QPoint(10, 10));
    // Nothing was given, so the joined list is empty and the text ends after the space.
    EXPECT_EQ(actions, QStringList{"tap after "});
    EXPECT_TRUE(haptics->given.isEmpty());

    p->setFocus(Qt::TabFocusReason);
    QTest::keyClick(p, Qt::Key_Space);
    QTest::keyClick(p, Qt::Key_Return);
    EXPECT_EQ(actions.size(), 3);
}

TEST_F(PressableTest, ReaderHapticsFollowTheirStoredSwitch) {
    ReaderHaptics &reader = ReaderHaptics::instance();
    MemoryPreferences prefs;
    reader.restore(prefs); // no stored value: enabled
    reader.settle();
    reader.rubberBand();
    EXPECT_EQ(haptics->given, (QStringList{"selection", "light"}));

    reader.setEnabled(prefs, false);
    reader.settle();
    reader.rubberBand();
    reader.restore(prefs);
    reader.settle();
    // Still the two entries from before: the switch silences the haptics at once, and restoring
    // from the stored false keeps them silent.
    EXPECT_EQ(haptics->given.size(), 2);
    EXPECT_EQ(prefs.getBool(QStringLiteral("reader_haptic_enabled")), false);
    // The instance is shared by the whole process, so it is enabled again for later tests.
    reader.setEnabled(prefs, true);
}

TEST_F(PressableTest, SkeletonShimmersFromItsFillTowardsOnSurface) {
    AppScope scope;
    scope.setTheme(AppTheme::dark());
    PagoraSkeleton *card = PagoraSkeleton::bookCard(&scope);
    EXPECT_EQ(card->size(), QSize(120, 168));
    EXPECT_EQ(card->fillColor(), AppTheme::dark().scheme.surfaceContainerHighest);
    EXPECT_EQ(card->highlightColor(), lerpColor(card->fillColor(), AppTheme::dark().scheme.onSurface, 0.08));
    scope.show();
    EXPECT_TRUE(card->isSweeping());
    ASSERT_TRUE(test::setAnimationTime(card, "phase", motion::kSkeletonSweepMs / 4));
    EXPECT_DOUBLE_EQ(card->phase(), 0.25);
    // Five quarters of a sweep is one full sweep plus a quarter, so the phase is 0.25 again.
    test::setAnimationTime(card, "phase", motion::kSkeletonSweepMs * 5 / 4); // it starts over
    EXPECT_DOUBLE_EQ(card->phase(), 0.25);
    EXPECT_TRUE(card->isSweeping());
    // A hidden skeleton must stop its animation, or it would keep running with nothing to show.
    scope.hide();
    EXPECT_FALSE(card->isSweeping());
}
