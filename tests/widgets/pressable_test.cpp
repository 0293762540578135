#include "core/preferences.h"
#include "support/await.h"
#include "theme/app_scope.h"
#include "theme/system_appearance.h"
#include "widgets/haptics.h"
#include "widgets/pagora_pressable.h"
#include "widgets/pagora_skeleton.h"

#include <QTest>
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
        pressable->setOnTap([this] { actions << "tap"; });
        if (withLongPress) {
            pressable->setOnLongPress([this] { actions << "long"; });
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
    // The feedback comes before the action.
    p->setOnTap([this] { actions << QStringLiteral("tap after %1").arg(haptics->given.join(',')); });
    const QPoint centre(60, 84);
    QTest::mousePress(p, Qt::LeftButton, {}, centre);
    EXPECT_LT(p->pressValue(), 0.5); // runs in, does not jump
    test::pump(200);
    EXPECT_EQ(p->pressValue(), 1.0);
    QTest::mouseRelease(p, Qt::LeftButton, {}, centre);
    EXPECT_EQ(actions, QStringList{"tap after medium"});
    test::pump(160);
    EXPECT_EQ(p->pressValue(), 0.0);
}

TEST_F(PressableTest, DraggedAwayOrLongPressedRunsNoTap) {
    PagoraPressable *p = make(PagoraHaptic::light, true);
    QTest::mousePress(p, Qt::LeftButton, {}, QPoint(60, 84));
    QTest::mouseMove(p, QPoint(60, 140));
    QTest::mouseRelease(p, Qt::LeftButton, {}, QPoint(60, 84));
    EXPECT_TRUE(actions.isEmpty());

    QTest::mousePress(p, Qt::LeftButton, {}, QPoint(60, 84));
    test::pump(PagoraPressable::kLongPressMs + 100);
    EXPECT_EQ(actions, QStringList{"long"});
    EXPECT_EQ(p->pressValue(), 1.0); // still pressed in until the pointer goes up
    QTest::mouseRelease(p, Qt::LeftButton, {}, QPoint(60, 84));
    EXPECT_EQ(actions, QStringList{"long"});
    EXPECT_TRUE(haptics->given.isEmpty());
    test::pump(160);
    EXPECT_EQ(p->pressValue(), 0.0);
}

TEST_F(PressableTest, NoFeedbackKindStillTapsAndAHoldWithoutLongPressIsATap) {
    PagoraPressable *p = make(PagoraHaptic::none, false);
    QTest::mousePress(p, Qt::LeftButton, {}, QPoint(10, 10));
    test::pump(PagoraPressable::kLongPressMs + 100);
    QTest::mouseRelease(p, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(actions, QStringList{"tap"});
    EXPECT_TRUE(haptics->given.isEmpty());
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
    EXPECT_EQ(haptics->given.size(), 2);
    EXPECT_EQ(prefs.getBool(QStringLiteral("reader_haptic_enabled")), false);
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
    const qreal before = card->phase();
    test::pump(200);
    EXPECT_NE(card->phase(), before);
    scope.hide();
    EXPECT_FALSE(card->isSweeping());
}
