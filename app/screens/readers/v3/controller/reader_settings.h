#pragma once

#include "services/reader_engine_prefs.h"

#include <QString>

namespace pagora {

class Preferences;

// How the book is laid out: pages side by side, or each chapter as one scrolled column.
enum class ReaderMode { paginated, scrolled };

// How a page turns: at once, sliding, or curling like paper (paginated mode only).
enum class PageTurnAnimation { off, standard, physical };

// The stored names of the modes ("paginated", "scrolled"; "off", "standard", "physical"). A name not
// known reads as the default (paginated, standard).
QString readerModeName(ReaderMode mode);
ReaderMode readerModeFromName(const QString &name);
QString pageTurnAnimationName(PageTurnAnimation animation);
PageTurnAnimation pageTurnAnimationFromName(const QString &name);

// The reader's stored settings: the reading mode, the page turn and the type, with the developer
// switches read beside them.
struct ReaderSettings {
    static constexpr const char *kReaderModeKey = ReaderEnginePrefs::kReaderModeKey;
    static constexpr const char *kPageTurnAnimationKey = "epub_v3_page_turn_animation";
    static constexpr const char *kFontSizeKey = "epub_v3_font_size";
    static constexpr const char *kLineHeightKey = "epub_v3_line_height";
    static constexpr const char *kDevModeKey = "is_dev_mode";

    ReaderMode mode = ReaderMode::paginated;
    PageTurnAnimation pageTurnAnimation = PageTurnAnimation::standard;
    double fontSize = 17;
    double lineHeight = 1.75;
    bool debugLayout = false;
    bool debugSelection = false;
    bool isDevMode = false;

    bool scrolled() const { return mode == ReaderMode::scrolled; }
    // A size or a line height out of range is brought into it; one not a number reads as the default.
    static ReaderSettings load(Preferences &preferences);
    // Stores the mode, the page turn and the type (the developer switches are stored as they change).
    void storeReading(Preferences &preferences) const;
};

} // namespace pagora
