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

// An element's style attribute, read once: its declarations in order, each property trimmed and
// lower-cased, each value trimmed. Most elements have none, and then nothing is converted.
class StyleDeclarations {
public:
    explicit StyleDeclarations(const pugi::xml_node &element);
    // The value of the first declaration of `property` (lower-case).
    std::optional<QString> value(QStringView property) const;
    bool isEmpty() const { return _declarations.empty(); }

private:
    std::vector<std::pair<QString, QString>> _declarations;
};

// The element names the chapter parser treats one by one; every other name is Other.
enum class HtmlTag : quint8 {
    Other, A, B, Blockquote, Br, Caption, Dd, Dt, Em, Heading, Hr, I, Image, Img, Ol, P, Pre, Rp, Rt, Ruby,
    Strong, Sub, Sup, Svg, Table, U, Ul
};

// What an element's name tells the parser. Names are HTML's: the local name (prefix ignored) compared
// with the known names case-insensitively, as lower-casing it would.
struct ElementName {
    HtmlTag tag = HtmlTag::Other;
    // HTML lays it out inline (span, a, b, i, br, sub, ...): consecutive ones, with the text between them,
    // make one paragraph.
    bool isInline = false;
    // It starts and ends a block of its own in HTML: inside inline content the text on either side of it
    // is never joined.
    bool isBlock = false;
    // Its children are read as blocks: the sections and groups of HTML, a definition list and its
    // descriptions.
    bool isContainer = false;
    // script, style, template, head and title: nothing inside is ever shown.
    bool isNeverShown = false;
    // Gives no block wherever the block level meets it (style, script, head, title, meta, link).
    bool givesNoBlock = false;
};

// Looked up without making a string of the name (names of ASCII letters and digits, which is every
// name HTML has).
ElementName elementName(const pugi::xml_node &element);

// Elements whose content is never shown: script, style, template, head and title, anything with the
// "hidden" attribute or an inline display of none.
bool isNeverShown(const pugi::xml_node &element);
// The same for an element whose name and style are known already.
bool isNeverShown(const pugi::xml_node &element, const ElementName &name, const StyleDeclarations &style);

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

bool isDisplayNone(const StyleDeclarations &style);
// font-weight "bold" or a whole number of at least 700.
bool isBold(const StyleDeclarations &style);
// font-style "italic".
bool isItalic(const StyleDeclarations &style);
// text-decoration containing "underline".
bool isUnderline(const StyleDeclarations &style);

// "#" + 3 or 6 hexadecimal digits as written (lower-cased), or the first rgb(r, g, b) in the text
// as "#rrggbb"; none for anything else.
std::optional<QString> normalizeCssColor(const std::optional<QString> &value);

// A length in em: "1.5em" as written, "12px" divided by 16, a bare number as written.
std::optional<double> parseFontScale(const std::optional<QString> &value);

// The element's id, trimmed; none when absent or blank.
std::optional<QString> extractAnchorId(const pugi::xml_node &element);

} // namespace pagora::epub
