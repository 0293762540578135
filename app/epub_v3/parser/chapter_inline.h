#pragma once

#include "epub_v3/parser/chapter_model.h"

#include <pugixml.hpp>

// The inline level of chapter parsing: text runs and the styles they carry. Only an element's tag
// and its inline style attribute count; no stylesheet, class or document style is read.
namespace pagora::epub {

// The style in force while descending through inline content: a run without text. The default is
// the style every block element starts from.
using InlineStyle = TextRun;

// A run of the text in the given style.
TextRun styledRun(const InlineStyle &style, QString text);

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
