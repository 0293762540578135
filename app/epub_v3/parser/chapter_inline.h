#pragma once

#include "epub_v3/parser/chapter_model.h"

#include <pugixml.hpp>

// The inline level of chapter parsing: text runs and the styles they carry. Only an element's tag
// and its inline style attribute count; no stylesheet, class or document style is read.
namespace pagora::epub {

// The style in force while descending through inline content. The default is the style every block
// element starts from.
struct InlineStyle {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    std::optional<QString> colorHex;
    std::optional<QString> backgroundColorHex;
    std::optional<double> fontScale;
    bool isSuperscript = false;
    bool isSubscript = false;
    std::optional<QString> href;
    std::optional<QString> anchorId;

    TextRun run(QString text) const;
};

// The runs of a node and everything inside it, neighbours of equal style merged. Hidden elements
// give nothing; ruby annotations are written in parentheses after their base; links set href and
// underline. Deep nesting is walked without recursion.
RunList parseInlineRuns(const pugi::xml_node &node, const InlineStyle &style = {});

// Joins neighbouring runs of equal style.
RunList mergeAdjacentRuns(RunList runs);

// Runs of space, tab, carriage return, form feed and vertical tab become one space; line feeds stay;
// the ends are trimmed.
QString normalizeTextPreservingBreaks(const QString &text);

// The value of the first declaration of `property` in the element's style attribute, trimmed.
std::optional<QString> extractStyleValue(const pugi::xml_node &element, const QString &property);

bool isDisplayNone(const pugi::xml_node &element);
// font-weight "bold" or a whole number of at least 700.
bool isBold(const pugi::xml_node &element);
// font-style "italic".
bool isItalic(const pugi::xml_node &element);
// text-decoration containing "underline".
bool isUnderline(const pugi::xml_node &element);

// "#" + 3 or 6 hexadecimal digits as written (lower-cased), or the first rgb(r, g, b) in the text
// as "#rrggbb"; none for anything else.
std::optional<QString> normalizeCssColor(const std::optional<QString> &value);

// A length in em: "1.5em" as written, "12px" divided by 16, a bare number as written.
std::optional<double> parseFontScale(const std::optional<QString> &value);

// The element's id, trimmed; none when absent or blank.
std::optional<QString> extractAnchorId(const pugi::xml_node &element);

} // namespace pagora::epub
