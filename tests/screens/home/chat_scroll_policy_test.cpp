/*
 * Tests the decisions behind the chat list, which bubbles to add or remove and when to scroll, as
 * plain function calls without a widget. Messages are made from numbers that fix their role and
 * time, so a pair of numbers describes a whole list before or after a change. Most checks stand
 * alone, but the steps of the auto-scroll test share one memory and depend on their order.
 */
#include "screens/home/controller/chat_scroll_policy.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

namespace policy = ChatScrollPolicy;

// Messages m(1), m(2), ... made at 1 s, 2 s, ...; odd ones from the user.
AssistantMessage m(int n, const QString &content = QString()) {
    AssistantMessage message;
    message.role = n % 2 ? QStringLiteral("user") : QStringLiteral("assistant");
    // Tests for null, not for empty: content left out becomes the number, while an explicitly
    // empty string stays empty.
    message.content = content.isNull() ? QString::number(n) : content;
    message.createdAt = DateTime::fromMicrosecondsSinceEpoch(int64_t(n) * 1000000);
    return message;
}

// Both ends are included. With from above to, as in {1, 0}, the result is empty.
std::vector<AssistantMessage> range(int from, int to) {
    std::vector<AssistantMessage> messages;
    for (int n = from; n <= to; ++n) {
        messages.push_back(m(n));
    }
    return messages;
}

std::vector<policy::BubbleIdentity> shown(int from, int to) {
    std::vector<policy::BubbleIdentity> identities;
    for (const AssistantMessage &message : range(from, to)) {
        identities.push_back(policy::identityOf(message));
    }
    return identities;
}

TEST(ChatScrollPolicyTest, MessageKeyFollowsRoleTimeAndContent) {
    const QString key = policy::messageKeyFor(m(2, QStringLiteral("a")));
    // Message 2 is made at 2 s, which is 2000000 microseconds. What follows the second colon is
    // left open here and only compared between keys.
    EXPECT_TRUE(key.startsWith(QStringLiteral("assistant:2000000:")));
    EXPECT_EQ(key, policy::messageKeyFor(m(2, QStringLiteral("a"))));
    EXPECT_NE(key, policy::messageKeyFor(m(2, QStringLiteral("ab"))));
    // Message 4 is also from the assistant and has the same content, so only the time can make
    // this key differ.
    EXPECT_NE(key, policy::messageKeyFor(m(4, QStringLiteral("a"))));
}

TEST(ChatScrollPolicyTest, BubblePlans) {
    struct Case {
        const char *name;
        std::pair<int, int> before; // shown messages, inclusive; {1, 0} for none
        std::pair<int, int> after;
        policy::BubblePlan plan;
    };
    // In the sliding window, 1 to 10 becomes 3 to 12: 3 to 10 stay, 1 and 2 leave the front, and
    // 11 and 12 are appended. With no message in common the plan is a rebuild, not three removals
    // and two additions.
    const Case cases[] = {
        {"first build", {1, 0}, {1, 3}, {.append = 3}},
        {"unchanged or streaming in place", {1, 3}, {1, 3}, {}},
        {"reply added", {1, 3}, {1, 4}, {.append = 1}},
        {"window slides: oldest leaves, two arrive", {1, 10}, {3, 12}, {.removeFront = 2, .append = 2}},
        {"older messages revealed", {11, 20}, {1, 20}, {.prepend = 10}},
        {"cleared to the opening message", {1, 10}, {1, 0}, {.removeBack = 10}},
        {"last one replaced", {1, 4}, {1, 3}, {.removeBack = 1}},
        {"nothing in common", {1, 3}, {7, 8}, {.rebuild = true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(policy::planBubbles(shown(c.before.first, c.before.second), range(c.after.first, c.after.second)),
                  c.plan);
    }
    // A changed content keeps the bubble: identity is role and time.
    EXPECT_EQ(policy::planBubbles(shown(1, 2), {m(1), m(2, QStringLiteral("longer reply"))}), policy::BubblePlan{});
    // A complete reply may carry another time than its bubble while it streamed: only that bubble goes.
    EXPECT_EQ(policy::planBubbles(shown(1, 3), {m(1), m(2), m(9)}), (policy::BubblePlan{.removeBack = 1, .append = 1}));
}

TEST(ChatScrollPolicyTest, PagingAndNearBottomZones) {
    // The limit of 48 is itself inside the zone.
    EXPECT_TRUE(policy::shouldLoadMore(48, 0));
    EXPECT_FALSE(policy::shouldLoadMore(49, 0));
    // An unknown position counts as near the end, however long the list is.
    EXPECT_TRUE(policy::isNearBottom(std::nullopt, 5000));
    // 1000 - 920 = 80 is still near the end, and 81 is not.
    EXPECT_TRUE(policy::isNearBottom(920, 1000));
    EXPECT_FALSE(policy::isNearBottom(919, 1000));
}

TEST(ChatScrollPolicyTest, AutoScrollFollowsTheEndOnlyWhileTheUserIsNearIt) {
    using S = policy::Scroll;
    struct Step {
        const char *name;
        std::vector<AssistantMessage> visible;
        bool sending;
        bool nearBottom;
        S expected;
    };
    // Emptying the conversation makes the following messages count as a first build, so the last
    // step jumps although the user is not near the end. The second step shows that being near the
    // end is not enough without a change.
    const Step steps[] = {
        {"first build with messages jumps", range(1, 2), false, false, S::jump},
        {"same build again does nothing", range(1, 2), false, true, S::none},
        {"sending near the end animates", range(1, 3), true, true, S::animate},
        {"reply grows, user still near the end", {m(1), m(2), m(3), m(4, QStringLiteral("x"))}, true, true, S::animate},
        {"reply grows, user scrolled up", {m(1), m(2), m(3), m(4, QStringLiteral("xy"))}, true, false, S::none},
        {"conversation emptied", {}, false, true, S::none},
        {"next messages jump again", range(1, 1), false, false, S::jump},
    };
    // Carried through all steps, so each result depends on the ones before. Reordering the rows
    // changes what is expected.
    policy::Memory memory;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(policy::syncWithLatestMessage(memory, step.visible, step.sending, step.nearBottom), step.expected);
    }
    EXPECT_TRUE(memory.hasAutoScrolled);
}

} // namespace
} // namespace pagora
