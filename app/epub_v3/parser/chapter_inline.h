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

// Elements whose content is never shown: script, style, template, head and title, anything with the
// "hidden" attribute or an inline display of none.
bool isNeverShown(const pugi::xml_node &element);
// The same for an element whose lower-case local name is known already.
bool isNeverShown(const pugi::xml_node &element, const QString &lowerName);

// Element names that HTML lays out inline (span, a, b, i, br, sub, ...): consecutive ones, with the text
// between them, make one paragraph. Lower-case names.
bool isInlineElementName(const QString &lowerName);

// Gathers the runs of inline content: one node or several consecutive ones, each with everything inside
// it. Whitespace collapses across the whole content as an HTML renderer collapses it (a line feed in
// the text is a space like any other; only a line break element and the text of a pre element break a
// line), block elements met inside put the text on either side on lines of their own, and the ends are
// trimmed.
// Neighbours of equal style are merged. Hidden content gives nothing; ruby annotations are written in
// parentheses after their base; links set href and underline. Deep nesting is walked without
// recursion.
class InlineRunsBuilder {
public:
    void add(const pugi::xml_node &node, const InlineStyle &style = {});
    // The runs gathered, ends trimmed; the builder is left empty.
    RunList finish();

private:
    // What the text gathered so far ends with. A soft break (where a block element met inside begins or
    // ends) is a line feed that counts as a space does: one character, dropped before a line break.
    enum class Tail { Start, Space, SoftBreak, Break, Text };
    void _append(const InlineStyle &style, QStringView text);
    // A text node's value (UTF-8), its whitespace collapsed unless preformatted.
    void _text(const InlineStyle &style, const char *utf8, bool preformatted);
    void _softBreak(const InlineStyle &style);
    void _lineBreak(const InlineStyle &style);

    RunList _runs;
    Tail _tail = Tail::Start;
};

// The runs of one node and everything inside it (an InlineRunsBuilder over that node alone).
RunList parseInlineRuns(const pugi::xml_node &node, const InlineStyle &style = {});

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
