#pragma once

#include "core/date_time.h"
#include "models/note.h"

#include <QString>

namespace pagora {

// The look of a shared note card.
enum class ShareCardStyle { classic, focus, magazine };
// The language of a card: the app's, or one chosen.
enum class ShareCardLanguage { system, zh, en };

// "classic", "focus", "magazine"; "system", "zh", "en" (the names in log lines).
QString shareCardStyleName(ShareCardStyle style);
QString shareCardLanguageName(ShareCardLanguage language);
// The choices' labels in the app's language.
QString shareCardStyleLabel(ShareCardStyle style, bool appZh);
QString shareCardLanguageLabel(ShareCardLanguage language, bool appZh);

// What the user chose in the preview: a style and a language.
struct ShareCardOptions {
    ShareCardStyle style = ShareCardStyle::classic;
    ShareCardLanguage language = ShareCardLanguage::system;

    ShareCardOptions copyWith(std::optional<ShareCardStyle> nextStyle,
                              std::optional<ShareCardLanguage> nextLanguage = std::nullopt) const {
        return ShareCardOptions{nextStyle.value_or(style), nextLanguage.value_or(language)};
    }
    bool operator==(const ShareCardOptions &) const = default;
};

// Whether a card is Chinese: "zh" and "en" decide; "system" follows the app's language.
bool resolveShareCardZh(ShareCardLanguage language, bool appZh);

// The texts a card shows for a note, in the card's language.
struct ShareCardTexts {
    bool zh = true;
    // "2025年3月5日" / "Mar 5, 2025", of the note's creation (local date).
    QString date;
    // "摘自《T》" / "From \"T\"".
    QString sourceLine;
    // The comment, trimmed (empty without one).
    QString comment;
    // The text and OCR-text blocks, each trimmed, blank ones left out, joined by a blank line.
    QString quotation;
    QString brandName;
    QString slogan;
    // The text that goes with the shared picture.
    QString caption;

    static ShareCardTexts of(const Note &note, bool zh);
};

// The card's date in its language: "2025年3月5日" or "Mar 5, 2025".
QString shareCardDate(const DateTime &time, bool zh);

} // namespace pagora
