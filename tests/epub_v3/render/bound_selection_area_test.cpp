/*
 * Follows text selections from page regions through a BoundSelectionArea to its
 * SelectionHostController, and clear requests back the other way. Fake regions stand under a
 * content widget and announce changes; the area combines their texts, emits the result and keeps
 * the controller's active flag current. A second test covers context menu events, which go either
 * to a signal or on to the parent.
 */
#include "epub_v3/render/bound_selection_area.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace pagora::epub {
namespace {

// A stand-in for a page: holds a selection set from the test and reports its changes.
class FakeRegion final : public QWidget, public SelectableRegion {
public:
    using QWidget::QWidget;
    std::optional<QString> selectedPlainText() const override { return _selection; }
    // Sends no notification itself, so the report expected after a clear has to come from the
    // area.
    void clearSelection() override {
        _selection.reset();
        ++clears;
    }
    // The text is stored before notifying, because selectedPlainText() has to return the new value
    // to whoever reacts.
    void select(std::optional<QString> text) {
        _selection = std::move(text);
        BoundSelectionArea::notifySelectionChanged(this);
    }
    int clears = 0;

private:
    std::optional<QString> _selection;
};

struct Fixture {
    // The connection captures this, so a Fixture must stay where it was built and not be copied or
    // moved.
    explicit Fixture(SelectionHostController *controller) {
        auto *content = new QWidget;
        left = new FakeRegion(content);
        right = new FakeRegion(content);
        area = std::make_unique<BoundSelectionArea>(content, controller);
        QObject::connect(area.get(), &BoundSelectionArea::selectedTextChanged,
                         [this](const std::optional<QString> &text) { reported.push_back(text); });
    }
    FakeRegion *left;
    FakeRegion *right;
    std::unique_ptr<BoundSelectionArea> area;
    std::vector<std::optional<QString>> reported;
};

TEST(BoundSelectionArea, ReportsTheSelectionAndFollowsItsController) {
    SelectionHostController controller;
    Fixture f(&controller);

    f.left->select(QStringLiteral("  end of one page"));
    f.right->select(QStringLiteral("start of the next "));
    ASSERT_EQ(f.reported.size(), 2u);
    // Each part is trimmed at its outer ends and the two are joined with a newline, left before
    // right.
    EXPECT_EQ(f.reported[1], QStringLiteral("end of one page\nstart of the next"));
    EXPECT_TRUE(controller.hasActiveSelection());

    // A blank selection is reported but is not active.
    f.left->select(std::nullopt);
    f.right->select(QStringLiteral("   "));
    // This tells an empty text from nullopt: the blank region still counts as having a selection.
    EXPECT_EQ(f.reported.back(), QString());
    EXPECT_FALSE(controller.hasActiveSelection());

    // Cleared from outside: every region is cleared and the change is reported.
    f.right->select(QStringLiteral("word"));
    EXPECT_TRUE(controller.clearSelectionIfActive());
    EXPECT_EQ(f.left->clears, 1);
    EXPECT_EQ(f.right->clears, 1);
    EXPECT_EQ(f.reported.back(), std::nullopt);
    EXPECT_FALSE(controller.hasActiveSelection());

    // Moved to another controller: only the new one reaches it; the same one changes nothing.
    SelectionHostController other;
    f.area->setController(&other);
    f.area->setController(&other);
    f.right->select(QStringLiteral("word"));
    // The flag is set by hand so that the false below can only mean that no area is attached to
    // the old controller any more.
    controller.setHasActiveSelection(true);
    EXPECT_FALSE(controller.clearSelectionIfActive());
    EXPECT_TRUE(other.clearSelectionIfActive());
    // One clear came from the first controller and one from the second. If setting the same
    // controller twice had connected it twice, this would be 3.
    EXPECT_EQ(f.right->clears, 2);

    // Gone: disconnected.
    f.area.reset();
    // Here too the flag alone is not enough: with the area destroyed nothing is left to clear.
    other.setHasActiveSelection(true);
    EXPECT_FALSE(other.clearSelectionIfActive());
}

TEST(BoundSelectionArea, ReportsContextMenuRequestsAndPassesThemOnWhenUnanswered) {
    // A parent that records the requests the area passes on.
    struct Parent : QWidget {
        int passedOn = 0;
        void contextMenuEvent(QContextMenuEvent *event) override {
            ++passedOn;
            event->accept();
        }
    } parent;
    SelectionHostController controller;
    auto *area = new BoundSelectionArea(new QWidget, &controller, &parent);
    parent.resize(200, 100);
    area->resize(200, 100);
    const QPoint global = area->mapToGlobal(QPoint(10, 10));
    // The event goes straight to the area, so the test needs no visible window.
    const auto ask = [&] {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), global);
        QCoreApplication::sendEvent(area, &event);
    };
    ask();
    EXPECT_EQ(parent.passedOn, 1);

    // The spy is itself a listener on the signal, so it must not exist before the first request,
    // which tests the unanswered case.
    QSignalSpy requests(area, &BoundSelectionArea::contextMenuRequested);
    ask();
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests.at(0).at(0).toPoint(), global);
    // Still 1: a request that has a listener does not reach the parent as well.
    EXPECT_EQ(parent.passedOn, 1);
}

} // namespace
} // namespace pagora::epub
