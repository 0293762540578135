#pragma once

#include <memory>

namespace pagora {

class Preferences;

// The feedback a pressable gives on a tap.
enum class PagoraHaptic { none, light, medium, selection };

// Where haptic feedback goes. The desktop has no haptic device: the default backend does nothing.
class HapticBackend {
public:
    virtual ~HapticBackend() = default;
    virtual void lightImpact() {}
    virtual void mediumImpact() {}
    virtual void selectionClick() {}
};

class Haptics {
public:
    static HapticBackend &backend();
    // Replaces the backend (tests count the feedback given).
    static void setBackend(std::shared_ptr<HapticBackend> backend);
    static void feedback(PagoraHaptic kind);
};

// The one switchable source of haptic feedback while reading, remembered under
// "reader_haptic_enabled" (no key: enabled). Enabled from process start until restored.
class ReaderHaptics {
public:
    static constexpr const char *kPreferenceKey = "reader_haptic_enabled";

    static ReaderHaptics &instance();

    bool isEnabled() const { return _enabled; }
    void restore(Preferences &preferences);
    // Takes effect at once, then is stored.
    void setEnabled(Preferences &preferences, bool enabled);

    // A selection click: a page turn came to rest on another page, or a selection action ran.
    void settle() const;
    // A light impact: a turn past either end, or into another chapter.
    void rubberBand() const;

private:
    bool _enabled = true;
};

} // namespace pagora
