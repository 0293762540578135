#pragma once

class QString;

namespace pagora {

class Preferences;

// The two debug switches of the EPUB reader's engine, kept in the preferences store: a layout overlay
// ("epub_v3_debug_layout") and a selection overlay ("epub_v3_debug_selection"), both off when unset.
class ReaderEnginePrefs {
public:
    // The EPUB reader's mode: "paginated" or "scrolled".
    static constexpr const char *kReaderModeKey = "epub_v3_reader_mode";
    static constexpr const char *kDebugLayoutKey = "epub_v3_debug_layout";
    static constexpr const char *kDebugSelectionKey = "epub_v3_debug_selection";

    static bool getDebugLayout(const Preferences &preferences);
    static bool getDebugSelection(const Preferences &preferences);
    // Stores the value, then logs "[EpubV3][Debug] Layout overlay: true" (or false).
    static void setDebugLayout(Preferences &preferences, bool value);
    // Stores the value, then logs "[EpubV3][Debug] Selection overlay: true" (or false).
    static void setDebugSelection(Preferences &preferences, bool value);
};

} // namespace pagora
