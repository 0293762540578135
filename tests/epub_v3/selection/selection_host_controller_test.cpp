/*
 * Checks a controller that holds a "selection is active" flag, signals its changes, and on request
 * asks the connected areas to clear. Clearing succeeds, and lowers the flag, if the flag is set
 * and somebody is connected to hear the request.
 */
#include "epub_v3/selection/selection_host_controller.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace pagora::epub {
namespace {

TEST(SelectionHostController, NotifiesOnlyOnChange) {
    SelectionHostController controller;
    QSignalSpy spy(&controller, &SelectionHostController::hasActiveSelectionChanged);
    controller.setHasActiveSelection(true);
    controller.setHasActiveSelection(true);
    controller.setHasActiveSelection(false);
    // Three calls but two changes: the repeated true is silent.
    EXPECT_EQ(spy.count(), 2);
}

TEST(SelectionHostController, AsksEveryConnectedAreaInOrder) {
    SelectionHostController controller;
    QStringList calls;
    QObject a;
    QObject b;
    // Nothing active: nobody is asked.
    QObject::connect(&controller, &SelectionHostController::clearSelectionRequested, &a,
                     [&] { calls << QStringLiteral("a"); });
    EXPECT_FALSE(controller.clearSelectionIfActive());
    EXPECT_TRUE(calls.isEmpty());

    // b disconnects itself while the controller asks.
    QMetaObject::Connection bConnection;
    // The lambda captures the handle by reference, because it is assigned only once connect()
    // returns; by the time the signal fires it is filled in.
    bConnection = QObject::connect(&controller, &SelectionHostController::clearSelectionRequested, &b, [&] {
        calls << QStringLiteral("b");
        QObject::disconnect(bConnection);
    });
    controller.setHasActiveSelection(true);
    EXPECT_TRUE(controller.clearSelectionIfActive());
    EXPECT_EQ(calls, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // Neither slot touches the flag, so the controller itself lowered it.
    EXPECT_FALSE(controller.hasActiveSelection());

    // Active but nobody to clear it (a is gone): the flag stays.
    controller.disconnect(&a);
    // b dropped its connection during the first request, so with a gone no receiver is left.
    controller.setHasActiveSelection(true);
    EXPECT_FALSE(controller.clearSelectionIfActive());
    EXPECT_TRUE(controller.hasActiveSelection());
}

} // namespace
} // namespace pagora::epub
