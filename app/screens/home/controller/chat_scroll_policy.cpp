/*
 * Decides how the chat list moves and which bubbles it can keep, from plain values and without
 * touching a widget. A build first asks planBubbles how to turn the shown identities into the new
 * messages, then syncWithLatestMessage whether to go to the end. The second keeps its state in the
 * caller's Memory, so it should run once per build.
 */
#include "screens/home/controller/chat_scroll_policy.h"

#include <QHash>

namespace pagora::ChatScrollPolicy {

QString messageKeyFor(const AssistantMessage &message) {
    return message.role + QLatin1Char(':') + QString::number(message.createdAt.microsecondsSinceEpoch()) +
           QLatin1Char(':') + QString::number(qHash(message.content));
}

// Inclusive: with a minimum of 0, offset 48 loads older messages and 49 does not.
bool shouldLoadMore(int offset, int minimum) {
    return offset <= minimum + kLoadMoreZone;
}

// Also inclusive: with a maximum of 1000, offset 920 is near the end and 919 is not.
bool isNearBottom(std::optional<int> offset, int maximum) {
    return !offset || maximum - *offset <= kNearBottom;
}

Scroll syncWithLatestMessage(Memory &memory, const std::vector<AssistantMessage> &visible, bool isSending,
                             bool nearBottom) {
    const std::optional<QString> key =
        visible.empty() ? std::nullopt : std::optional<QString>(messageKeyFor(visible.back()));
    const int count = int(visible.size());
    const bool unchanged =
        key == memory.lastMessageKey && count == memory.lastMessageCount && isSending == memory.lastIsSending;
    // An unchanged build does not scroll. A changed one does if the list has not been scrolled yet
    // or was following its end, so a reader further up is left in place.
    const bool scroll = !unchanged && (!memory.hasAutoScrolled || nearBottom);
    // Stored before the early returns, so a change that did not scroll is not taken for a new one
    // at the next build.
    memory.lastMessageKey = key;
    memory.lastMessageCount = count;
    memory.lastIsSending = isSending;
    // An empty, idle list starts over: its next content jumps to the end instead of gliding there.
    if (count == 0 && !isSending) {
        memory.hasAutoScrolled = false;
        return Scroll::none;
    }
    if (!scroll) {
        return Scroll::none;
    }
    const Scroll how = memory.hasAutoScrolled ? Scroll::animate : Scroll::jump;
    memory.hasAutoScrolled = true;
    return how;
}

BubbleIdentity identityOf(const AssistantMessage &message) {
    return {message.role, message.createdAt.microsecondsSinceEpoch()};
}

namespace {

// Whether shown[from + k] is next[to + k] for every k of the overlap.
bool linesUp(const std::vector<BubbleIdentity> &shown, size_t from, const std::vector<AssistantMessage> &next,
             size_t to, size_t overlap) {
    for (size_t k = 0; k < overlap; ++k) {
        if (!(shown[from + k] == identityOf(next[to + k]))) {
            return false;
        }
    }
    return true;
}

} // namespace

BubblePlan planBubbles(const std::vector<BubbleIdentity> &shown, const std::vector<AssistantMessage> &next) {
    BubblePlan plan;
    if (shown.empty() || next.empty()) {
        plan.removeBack = int(shown.size());
        plan.append = int(next.size());
        return plan;
    }
    // Older messages gone from the front (or none), the ones that line up kept, the rest replaced by
    // the newer ones at the back (a reply whose time changed when it was complete among them).
    const BubbleIdentity first = identityOf(next.front());
    // Shown A B C and next B C D match at i = 1: kept grows to 2, so one bubble goes from the
    // front, none from the back, and one is appended.
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == first) {
            const size_t overlap = std::min(shown.size() - i, next.size());
            size_t kept = 1;
            while (kept < overlap && shown[i + kept] == identityOf(next[kept])) {
                ++kept;
            }
            plan.removeFront = int(i);
            plan.removeBack = int(shown.size() - i - kept);
            plan.append = int(next.size() - kept);
            return plan;
        }
    }
    // Older messages revealed at the front.
    for (size_t j = 1; j < next.size(); ++j) {
        if (identityOf(next[j]) == shown.front()) {
            const size_t overlap = std::min(shown.size(), next.size() - j);
            // Shown C D and next A B C D E match at j = 2 with an overlap of 2: prepend 2, append
            // 1. A mismatch inside the overlap leads to a rebuild.
            if (linesUp(shown, 0, next, j, overlap)) {
                plan.prepend = int(j);
                plan.removeBack = int(shown.size() - overlap);
                plan.append = int(next.size() - j - overlap);
                return plan;
            }
            break;
        }
    }
    plan.rebuild = true;
    return plan;
}

} // namespace pagora::ChatScrollPolicy
