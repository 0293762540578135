#pragma once

#include <QEasingCurve>

namespace pagora::motion {

// Durations of the interface's movements, in milliseconds.
inline constexpr int kPressMs = 120;          // a pressable pressing in (and back), the full way
inline constexpr int kLongPressMs = 500;      // holding that counts as a long press
inline constexpr int kIndicatorMs = 200;      // a navigation indicator growing in
inline constexpr int kPageTransitionMs = 250; // a tab body fading and growing in
inline constexpr int kThemeChangeMs = 200;    // the old look fading out after a theme change
inline constexpr int kSheetEnterMs = 250;
inline constexpr int kSheetExitMs = 200;
inline constexpr int kDialogEnterMs = 200;
inline constexpr int kDialogExitMs = 150;
inline constexpr int kSnackBarFadeMs = 150;
inline constexpr int kSnackBarDurationMs = 4000; // how long a snack bar stays
inline constexpr int kSkeletonSweepMs = 1500;    // one sweep of a skeleton's highlight
inline constexpr int kChatFollowMs = 220;        // the chat list following its growing end
inline constexpr int kChatSubmitScrollMs = 300;  // the chat list going to its end after a question
inline constexpr int kSpinnerTurnMs = 1200;      // one turn of a busy ring
inline constexpr int kListenCapsuleMs = 220;     // the reader's listen capsule moving to its place

// Entering: fast at first, settling gently (cubic 0.05, 0.7, 0.1, 1.0).
QEasingCurve emphasizedDecelerate();
// Leaving an overlay.
inline QEasingCurve emphasizedAccelerate() {
    return QEasingCurve(QEasingCurve::InCubic);
}
// Entering or settling: fast at first, slowing to a stop.
inline QEasingCurve standardDecelerate() {
    return QEasingCurve(QEasingCurve::OutCubic);
}
// Content sliding from one place to another, easing in and out.
inline QEasingCurve slide() {
    return QEasingCurve(QEasingCurve::InOutCubic);
}
// A cross-fade of the whole view.
inline QEasingCurve crossFade() {
    return QEasingCurve(QEasingCurve::InOutQuad);
}

} // namespace pagora::motion
