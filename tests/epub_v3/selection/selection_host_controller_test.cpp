#include "epub_v3/selection/selection_host_controller.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace pagora::epub {
namespace {

ClearSelectionHandler handler(std::function<void()> f) {
    return std::make_shared<const std::function<void()>>(std::move(f));
}

TEST(SelectionHostController, NotifiesOnlyOnChange) {
    SelectionHostController controller;
    QSignalSpy spy(&controller, &SelectionHostController::hasActiveSelectionChanged);
    controller.setHasActiveSelection(true);
    controller.setHasActiveSelection(true);
    controller.setHasActiveSelection(false);
    EXPECT_EQ(spy.count(), 2);
}

TEST(SelectionHostController, ClearsThroughEveryRegisteredHandlerInOrder) {
    SelectionHostController controller;
    QStringList calls;
    const auto a = handler([&] { calls << QStringLiteral("a"); });
    ClearSelectionHandler b;
    // b unregisters itself while the controller goes through the handlers.
    b = handler([&] {
        calls << QStringLiteral("b");
        controller.unregisterClearSelection(b);
    });
    // Nothing active: nothing is called.
    controller.registerClearSelection(a);
    EXPECT_FALSE(controller.clearSelectionIfActive());
    EXPECT_TRUE(calls.isEmpty());

    controller.registerClearSelection(b);
    controller.registerClearSelection(a); // once only
    controller.setHasActiveSelection(true);
    EXPECT_TRUE(controller.clearSelectionIfActive());
    EXPECT_EQ(calls, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(controller.hasActiveSelection());

    // Active but nobody to clear it: the flag stays.
    controller.unregisterClearSelection(a);
    controller.setHasActiveSelection(true);
    EXPECT_FALSE(controller.clearSelectionIfActive());
    EXPECT_TRUE(controller.hasActiveSelection());
}

} // namespace
} // namespace pagora::epub
