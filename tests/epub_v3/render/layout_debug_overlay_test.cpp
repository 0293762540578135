/*
 * A widget test that switches an overlay's two debug flags on one after the other, then both off,
 * and checks the badge's text, place and painted pixels after each stage.
 */
#include "epub_v3/render/layout_debug_overlay.h"

#include <QImage>
#include <gtest/gtest.h>

namespace pagora::epub {
namespace {

TEST(LayoutDebugOverlay, BadgeNamesTheSwitchesInTheTopRightCorner) {
    auto *page = new QWidget;
    page->setAutoFillBackground(true);
    page->setPalette(QPalette(Qt::white));
    LayoutDebugOverlay overlay(page);
    overlay.resize(400, 300);
    // A hidden widget gets its resize event when it is shown, and isVisible() of a child needs a
    // visible parent, so the checks follow show().
    overlay.show();
    EXPECT_EQ(page->geometry(), overlay.rect());
    EXPECT_TRUE(overlay.badgeText().isEmpty());
    EXPECT_FALSE(overlay.badge()->isVisible());

    overlay.setShowSelectionDebug(true);
    EXPECT_EQ(overlay.badgeText(), QStringLiteral("selection"));
    overlay.setShowLayoutDebug(true);
    EXPECT_EQ(overlay.badgeText(), QStringLiteral("layout + selection"));
    ASSERT_TRUE(overlay.badge()->isVisible());
    const QRect badge = overlay.badge()->geometry();
    EXPECT_EQ(badge.top(), 12);
    EXPECT_EQ(overlay.width() - badge.right() - 1, 12);
    EXPECT_TRUE(overlay.badge()->testAttribute(Qt::WA_TransparentForMouseEvents));

    // Black at 70% over the white page inside the badge, the page itself elsewhere.
    const QImage shot = overlay.grab().toImage();
    // Sampled near the left edge at mid height, to meet the fill and not a letter: 255 × 0.3 =
    // 76.5, so about 77.
    const QColor inside = shot.pixelColor(badge.left() + 4, badge.center().y());
    EXPECT_NEAR(inside.red(), 77, 3);
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(Qt::white));

    overlay.setShowLayoutDebug(false);
    overlay.setShowSelectionDebug(false);
    EXPECT_FALSE(overlay.badge()->isVisible());
}

} // namespace
} // namespace pagora::epub
