#include "screens/readers/reader_test_support.h"
#include "widgets/reader/physical_turn_page_host.h"

#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QVariantAnimation>
#include <gtest/gtest.h>
#include <set>

namespace pagora::test {
namespace {

// Display items as plain colours; remembers which ones were asked for.
class ColourItems : public PageCurlItemSource {
public:
    explicit ColourItems(QSize size) : _size(size) {}
    QPixmap curlItemPixmap(int index) override {
        asked.insert(index);
        QPixmap pixmap(_size);
        pixmap.fill(colourOf(index));
        return pixmap;
    }
    static QColor colourOf(int index) { return QColor::fromHsv((index * 37) % 360, 200, 220); }
    std::set<int> asked;

private:
    QSize _size;
};

std::set<int> realItems(const PhysicalTurnPageHost &host) {
    std::set<int> real;
    for (int i = 0; i < host.itemCount(); ++i) {
        if (host.isReal(i)) {
            real.insert(i);
        }
    }
    return real;
}

std::set<int> range(int first, int last) {
    std::set<int> values;
    for (int i = first; i <= last; ++i) {
        values.insert(i);
    }
    return values;
}

class PhysicalTurnTest : public ::testing::Test {
protected:
    static constexpr QSize kSize{400, 600};
    ColourItems items{kSize};
    PhysicalTurnPageHost host{40, 20, true, Qt::white, &items};
    QSignalSpy reports{&host, &PhysicalTurnPageHost::pageChanged};

    void SetUp() override {
        host.resize(kSize);
        host.show();
    }
    // A drag by a fraction of the page width (positive turns forward), released and run to its end.
    void drag(double fraction) {
        PageCurlView *view = host.curlView();
        view->beginDrag();
        view->dragBy(fraction * kSize.width());
        view->endDrag();
        view->finishTurn();
    }
};

TEST_F(PhysicalTurnTest, FiveItemsAreRealAndTheWindowFollowsADragTurnOnceItIsReported) {
    EXPECT_EQ(realItems(host), range(18, 22));
    drag(0.5);
    EXPECT_EQ(host.shownIndex(), 21);
    // Not reported yet: the report comes 260 ms after the turn, and the window waits for it.
    EXPECT_EQ(reports.count(), 0);
    EXPECT_EQ(host.pendingReports(), 1);
    EXPECT_EQ(realItems(host), range(18, 22));
    ASSERT_TRUE(waitUntil([&] { return host.pendingReports() == 0; }));
    ASSERT_EQ(reports.count(), 1);
    EXPECT_EQ(reports.at(0).at(0).toInt(), 21);
    EXPECT_EQ(realItems(host), range(19, 23));
    // Only real items were ever asked of the reader, however the turn was painted.
    host.grab();
    for (const int index : items.asked) {
        EXPECT_TRUE(index >= 18 && index <= 23) << index;
    }
}

TEST_F(PhysicalTurnTest, AJumpOutsideTheItemsAnswersFalseAndOneInsideIsReportedAtOnce) {
    for (const int index : {-1, 40}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(host.jumpToPage(index));
        EXPECT_EQ(host.shownIndex(), 20);
        EXPECT_EQ(host.windowCenter(), 20);
        EXPECT_FALSE(host.curlView()->isTurning());
    }
    EXPECT_EQ(reports.count(), 0);
    EXPECT_TRUE(host.jumpToPage(25));
    ASSERT_EQ(reports.count(), 1);
    EXPECT_EQ(reports.at(0).at(0).toInt(), 25);
    EXPECT_EQ(host.shownIndex(), 25);
    EXPECT_EQ(realItems(host), range(23, 27));
    // One turn is drawn from the page that was shown, which keeps its picture although it left the window.
    EXPECT_TRUE(host.curlView()->isTurning());
    host.curlView()->finishTurn();
    EXPECT_EQ(host.lastReportedIndex(), 25);
}

TEST_F(PhysicalTurnTest, ANewItemCountMakesAFreshViewAndReportsNothing) {
    // A turn still waiting for its report when chapters arrive is dropped with the old view.
    drag(0.5);
    const QPointer<PageCurlView> old = host.curlView();
    host.reconfigure(45, 20, true);
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(host.generation(), 1);
    EXPECT_EQ(host.curlView()->itemCount(), 45);
    EXPECT_EQ(host.shownIndex(), 20);
    EXPECT_EQ(host.windowCenter(), 20);
    // The reader's index is clamped into the new count.
    host.reconfigure(10, 20, true);
    EXPECT_EQ(host.generation(), 2);
    EXPECT_EQ(host.shownIndex(), 9);
    EXPECT_EQ(host.lastReportedIndex(), 9);
    ASSERT_TRUE(waitUntil([&] { return host.pendingReports() == 0; }));
    EXPECT_EQ(reports.count(), 0);
}

TEST_F(PhysicalTurnTest, OnlyADragPastThirtyPercentTurnsTheOthersSpringBackUnreported) {
    QSignalSpy completed(host.curlView(), &PageCurlView::turnCompleted);
    struct Case {
        double fraction;
        int shown;
    };
    // Forward and back from 20; a turn back starts from the sheet of 19 lying turned away.
    const Case cases[] = {{0.29, 20}, {-0.29, 20}, {0.31, 21}, {-0.31, 20}, {-0.5, 19}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fraction);
        drag(c.fraction);
        EXPECT_EQ(host.shownIndex(), c.shown);
        EXPECT_FALSE(host.curlView()->isTurning());
    }
    EXPECT_EQ(completed.count(), 3);
    // While a drag is held the sheet follows it exactly.
    host.curlView()->beginDrag();
    host.curlView()->dragBy(100);
    EXPECT_DOUBLE_EQ(*host.curlView()->turnProgress(), 100.0 / kSize.width());
    host.curlView()->dragBy(-40);
    EXPECT_DOUBLE_EQ(*host.curlView()->turnProgress(), 60.0 / kSize.width());
    host.curlView()->endDrag();
    host.curlView()->finishTurn();
    EXPECT_EQ(host.shownIndex(), 19);
    EXPECT_EQ(completed.count(), 3);
}

TEST_F(PhysicalTurnTest, NoTurnWhileSwipingIsOffOrPastTheEnds) {
    host.reconfigure(40, 20, false);
    EXPECT_FALSE(host.curlView()->turn(1));
    drag(0.8);
    EXPECT_EQ(host.shownIndex(), 20);
    PhysicalTurnPageHost edge(3, 2, true, Qt::white, &items);
    edge.resize(kSize);
    EXPECT_FALSE(edge.curlView()->turn(1));
    EXPECT_TRUE(edge.curlView()->turn(-1));
    edge.curlView()->finishTurn();
    EXPECT_EQ(edge.shownIndex(), 1);
}

TEST_F(PhysicalTurnTest, AMidTurnFrameShowsTheSheetTheRollAndThePageBelow) {
    const QPixmap sheet = items.curlItemPixmap(0);
    const QPixmap under = items.curlItemPixmap(1);
    QImage frame(kSize, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    const PageCurlColors colors{QColor(230, 230, 230), QColor(0, 0, 0, 23), 0.45};
    PageCurlView::paintCurl(painter, QSizeF(kSize), sheet, under, 0.5, colors,
                            PageCurlView::sheetBackOf(sheet, colors));
    painter.end();
    const int y = kSize.height() / 2;
    // Halfway the sheet's back lies over its left part, the page below shows on the right, far from the
    // roll's shadow; the left edge still shows the sheet's own front.
    EXPECT_EQ(frame.pixel(2, y), ColourItems::colourOf(0).rgb());
    EXPECT_EQ(frame.pixel(kSize.width() - 2, y), ColourItems::colourOf(1).rgb());
    const int back = kSize.width() / 4;
    // (The sheet's own print shows through its back at a tenth.)
    const QColor seen = frame.pixelColor(back, y);
    const QColor sheetColour = ColourItems::colourOf(0).toRgb();
    EXPECT_NEAR(seen.red(), 0.9 * colors.overleaf.red() + 0.1 * sheetColour.red(), 2);
    EXPECT_NEAR(seen.green(), 0.9 * colors.overleaf.green() + 0.1 * sheetColour.green(), 2);
    EXPECT_NEAR(seen.blue(), 0.9 * colors.overleaf.blue() + 0.1 * sheetColour.blue(), 2);
    // At rest and turned away, nothing of the curl is left.
    for (const double progress : {0.0, 1.0}) {
        SCOPED_TRACE(progress);
        frame.fill(Qt::transparent);
        QPainter again(&frame);
        PageCurlView::paintCurl(again, QSizeF(kSize), sheet, under, progress, colors);
        again.end();
        const QRgb expected = ColourItems::colourOf(progress == 0 ? 0 : 1).rgb();
        for (const int x : {1, kSize.width() / 2, kSize.width() - 1}) {
            EXPECT_EQ(frame.pixel(x, y), expected) << x;
        }
    }
}

} // namespace
} // namespace pagora::test
