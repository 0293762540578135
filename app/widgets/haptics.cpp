/*
 * Feedback requests end at one backend shared by the whole process. Haptics::feedback goes
 * straight to it, while the reader's settle and rubberBand first check the reader's own switch, so
 * turning that off leaves other feedback working.
 */
#include "widgets/haptics.h"

#include "core/preferences.h"

namespace pagora {
namespace {

std::shared_ptr<HapticBackend> &currentBackend() {
    // Built on first use, so it is ready however early the first call comes.
    static std::shared_ptr<HapticBackend> backend = std::make_shared<HapticBackend>();
    return backend;
}

} // namespace

HapticBackend &Haptics::backend() {
    return *currentBackend();
}

void Haptics::setBackend(std::shared_ptr<HapticBackend> backend) {
    // Null puts the do-nothing backend back, so backend() can dereference without a check. A
    // reference taken from backend() earlier may dangle after this, so callers should fetch it
    // anew for each use.
    currentBackend() = backend ? std::move(backend) : std::make_shared<HapticBackend>();
}

void Haptics::feedback(PagoraHaptic kind) {
    switch (kind) {
    case PagoraHaptic::none:
        break;
    case PagoraHaptic::light:
        backend().lightImpact();
        break;
    case PagoraHaptic::medium:
        backend().mediumImpact();
        break;
    case PagoraHaptic::selection:
        backend().selectionClick();
        break;
    }
}

ReaderHaptics &ReaderHaptics::instance() {
    static ReaderHaptics haptics;
    return haptics;
}

void ReaderHaptics::restore(Preferences &preferences) {
    _enabled = preferences.getBool(QString::fromLatin1(kPreferenceKey)).value_or(true);
}

void ReaderHaptics::setEnabled(Preferences &preferences, bool enabled) {
    _enabled = enabled;
    preferences.setBool(QString::fromLatin1(kPreferenceKey), enabled);
}

void ReaderHaptics::settle() const {
    if (_enabled) {
        Haptics::backend().selectionClick();
    }
}

void ReaderHaptics::rubberBand() const {
    if (_enabled) {
        Haptics::backend().lightImpact();
    }
}

} // namespace pagora
