#pragma once

#include "models/assistant_message.h"

#include <QString>
#include <optional>
#include <vector>

namespace pagora {

// The chat list's rules, kept free of widgets: message keys, paging at the top, following the end,
// and how a list of bubbles is brought in step with the visible messages.
namespace ChatScrollPolicy {

// Scrolling to within this many pixels of the top reveals older messages.
inline constexpr int kLoadMoreZone = 48;
// Within this many pixels of the end, new content scrolls the list with it.
inline constexpr int kNearBottom = 80;

// Role, creation time in microseconds and a hash of the content: it changes with the content.
QString messageKeyFor(const AssistantMessage &message);

// Whether an offset lies in the zone at the top that loads older messages.
bool shouldLoadMore(int offset, int minimum);
// True without a laid-out list; else whether the offset is within kNearBottom of the maximum.
bool isNearBottom(std::optional<int> offset, int maximum);

// What the list remembers between builds.
struct Memory {
    std::optional<QString> lastMessageKey;
    int lastMessageCount = 0;
    bool lastIsSending = false;
    bool hasAutoScrolled = false;
};

enum class Scroll { none, jump, animate };

// Decides whether a build with these visible messages scrolls to the end, and updates the memory.
// `nearBottom`: whether the list followed its end before this build (where it was last scrolled to).
Scroll syncWithLatestMessage(Memory &memory, const std::vector<AssistantMessage> &visible, bool isSending,
                             bool nearBottom);

// A bubble's identity: the message's role and creation time (the content may change in place).
struct BubbleIdentity {
    QString role;
    int64_t createdAtUs = 0;
    bool operator==(const BubbleIdentity &) const = default;
};
BubbleIdentity identityOf(const AssistantMessage &message);

// How to turn the bubbles shown for `shown` into those for `next`: drop some at the front and the
// back, add some at the front and the back; the ones kept line up with next[prepend ...] and are
// updated in place. With `rebuild` nothing lines up: every bubble is replaced.
struct BubblePlan {
    int removeFront = 0;
    int removeBack = 0;
    int prepend = 0;
    int append = 0;
    bool rebuild = false;
    bool operator==(const BubblePlan &) const = default;
};
BubblePlan planBubbles(const std::vector<BubbleIdentity> &shown, const std::vector<AssistantMessage> &next);

} // namespace ChatScrollPolicy

} // namespace pagora
