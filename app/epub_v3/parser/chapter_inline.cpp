/*
 * Turns the markup below a node into a list of styled text runs, with whitespace already reduced
 * to what a reader would see. The builder walks nodes from an explicit stack; each element's name
 * is looked up in a fixed table and its style attribute is parsed once, and together they decide
 * whether it is skipped, breaks a line or changes the style of its children. Text and breaks all
 * pass through _append, and _tail carries the whitespace state from one text node, and one add
 * call, to the next. finish must come last: it trims both ends and resets the builder.
 */
#include "epub_v3/parser/chapter_inline.h"

#include "epub_v3/parser/text_whitespace.h"
#include "epub_v3/parser/xml_document.h"

#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pagora::epub {

namespace {

// The whitespace HTML collapses: space, tab, line feed, carriage return, form feed (and vertical tab).
// No-break and other Unicode spaces are text.
bool isCollapsibleSpace(QChar c) {
    // One bit for each collapsible code unit, so the test is a shift and a mask instead of six
    // comparisons.
    constexpr std::uint64_t kCollapsible =
        (1ull << u' ') | (1ull << u'\t') | (1ull << u'\n') | (1ull << u'\r') | (1ull << 0x0C) | (1ull << 0x0B);
    const char16_t u = c.unicode();
    // The range test must come first: shifting a 64-bit value by 64 or more is undefined, and code
    // units go up to 65535.
    return u <= u' ' && ((kCollapsible >> u) & 1) != 0;
}

// The first attribute present decides, even when its value is empty; the caller then treats an
// empty target as no link.
std::optional<QString> linkTarget(const pugi::xml_node &element) {
    for (const char *name : {"href", "xlink:href", "xl:href"}) {
        if (hasAttribute(element, name)) {
            return attribute(element, name);
        }
    }
    return std::nullopt;
}

// A lower-case name of at most 16 bytes as two numbers, compared at a stroke. No name holds a zero byte,
// so the zeros after a name keep keys apart.
using NameKey = std::pair<std::uint64_t, std::uint64_t>;
constexpr size_t kLongestKey = 16;

// Takes the whole buffer, so the bytes after the name must be zero. The numbers depend on the
// machine's byte order, which does no harm as keys are only compared within the process.
NameKey nameKey(const char (&bytes)[kLongestKey]) {
    NameKey key;
    std::memcpy(&key.first, bytes, sizeof key.first);
    std::memcpy(&key.second, bytes + sizeof key.first, sizeof key.second);
    return key;
}

// Cuts a longer name at 16 bytes, which could make it equal to a different name. Callers must
// therefore check the length first, as elementName does.
NameKey nameKey(std::string_view name) {
    char bytes[kLongestKey] = {};
    std::memcpy(bytes, name.data(), std::min(name.size(), kLongestKey));
    return nameKey(bytes);
}

struct KnownName {
    NameKey key;
    ElementName what;
};

// Every name the parser tells apart, in an open-addressed table with room to spare: a lookup mostly
// looks at one slot. An empty slot holds the key of the empty name, which names no known element.
class NameTable {
public:
    NameTable() {
        // Bits that are combined for each name. A name with 0, such as "img" or "rt", is
        // recognised by its tag alone and is neither inline nor block.
        enum Kind : unsigned { Inline = 1, Block = 2, Container = 4, NeverShown = 8, NoBlock = 16 };
        const auto known = [](std::string_view name, HtmlTag tag, unsigned kinds) {
            return KnownName{nameKey(name), ElementName{tag, (kinds & Inline) != 0, (kinds & Block) != 0,
                                               (kinds & Container) != 0, (kinds & NeverShown) != 0,
                                               (kinds & NoBlock) != 0}};
        };
        using enum HtmlTag;
        const KnownName all[] = {
            known("a", A, Inline), known("abbr", Other, Inline), known("acronym", Other, Inline),
            known("address", Other, Block), known("article", Other, Block | Container),
            known("aside", Other, Block | Container), known("b", B, Inline), known("bdi", Other, Inline),
            known("bdo", Other, Inline), known("big", Other, Inline), known("blockquote", Blockquote, Block),
            known("br", Br, Inline), known("caption", Caption, Block), known("cite", Other, Inline),
            known("code", Other, Inline), known("data", Other, Inline), known("dd", Dd, Block | Container),
            known("del", Other, Inline), known("details", Other, Block | Container), known("dfn", Other, Inline),
            known("div", Other, Block | Container), known("dl", Other, Block | Container), known("dt", Dt, Block),
            known("em", Em, Inline), known("figcaption", Other, Block), known("figure", Other, Block | Container),
            known("font", Other, Inline), known("footer", Other, Block | Container), known("h1", Heading, Block),
            known("h2", Heading, Block), known("h3", Heading, Block), known("h4", Heading, Block),
            known("h5", Heading, Block), known("h6", Heading, Block), known("head", Other, NeverShown | NoBlock),
            known("header", Other, Block | Container), known("hgroup", Other, Block | Container),
            known("hr", Hr, Block), known("i", I, Inline), known("image", Image, 0), known("img", Img, 0),
            known("ins", Other, Inline), known("kbd", Other, Inline), known("label", Other, Inline),
            known("li", Other, Block), known("link", Other, NoBlock), known("main", Other, Block | Container),
            known("mark", Other, Inline), known("meta", Other, NoBlock), known("nav", Other, Block | Container),
            known("ol", Ol, Block), known("p", P, Block), known("pre", Pre, Block), known("q", Other, Inline),
            known("rp", Rp, 0), known("rt", Rt, 0), known("ruby", Ruby, Inline), known("s", Other, Inline),
            known("samp", Other, Inline), known("script", Other, NeverShown | NoBlock),
            known("section", Other, Block | Container), known("small", Other, Inline),
            known("span", Other, Inline), known("strike", Other, Inline), known("strong", Strong, Inline),
            known("style", Other, NeverShown | NoBlock), known("sub", Sub, Inline),
            known("summary", Other, Block), known("sup", Sup, Inline), known("svg", Svg, 0),
            known("table", Table, Block), known("tbody", Other, Block), known("td", Other, Block),
            known("template", Other, NeverShown), known("tfoot", Other, Block), known("th", Other, Block),
            known("thead", Other, Block), known("time", Other, Inline), known("title", Other, NeverShown | NoBlock),
            known("tr", Other, Block), known("tt", Other, Inline), known("u", U, Inline), known("ul", Ul, Block),
            known("var", Other, Inline), known("wbr", Other, Inline)};
        // A taken slot sends the name on to the next one, wrapping from 255 to 0. This ends
        // because the list is far shorter than the table.
        for (const KnownName &known : all) {
            size_t slot = slotOf(known.key);
            while (_slots[slot].key != NameKey{}) {
                slot = (slot + 1) % kSlots;
            }
            _slots[slot] = known;
        }
    }

    // Follows the same path as the insertion and gives up at the first empty slot. That is enough
    // because entries are never removed, and it ends because the table always has empty slots. An
    // unknown name gives the default ElementName: Other, with no flag set.
    ElementName find(const NameKey &key) const {
        for (size_t slot = slotOf(key); _slots[slot].key != NameKey{}; slot = (slot + 1) % kSlots) {
            if (_slots[slot].key == key) {
                return _slots[slot].what;
            }
        }
        return {};
    }

private:
    static constexpr size_t kSlots = 256;
    static size_t slotOf(const NameKey &key) {
        // Unsigned multiplication wraps, and the shift by 56 keeps the top 8 bits, a number from 0
        // to 255. The shift and kSlots belong together: another table size needs another shift.
        return size_t((key.first * 0x9E3779B97F4A7C15u + key.second * 0xC2B2AE3D27D4EB4Fu) >> 56);
    }
    std::array<KnownName, kSlots> _slots{};
};

ElementName lookUpName(const NameKey &key) {
    // Built by the first lookup, which the language makes safe when several threads arrive at
    // once, and only read after that.
    static const NameTable table;
    return table.find(key);
}

// One step of the inline walk: a node, the style it is parsed with (its place in the walk's list of
// styles, one for all children of an element), whether it is a direct child of a ruby element (where
// an "rt" child is an annotation), whether it is inside a pre element, and whether it marks the end of
// a block element whose children were walked.
struct Pending {
    pugi::xml_node node;
    // An index and not a pointer, because the list of styles grows during the walk and may move.
    size_t style = 0;
    bool rubyChild = false;
    bool preformatted = false;
    bool blockEnd = false;
};

void pushChildren(std::vector<Pending> &stack, const pugi::xml_node &element, size_t style, bool preformatted,
                  bool rubyChildren = false) {
    // Pushed last child first so that they come off the stack in document order.
    for (pugi::xml_node child = element.last_child(); child; child = child.previous_sibling()) {
        stack.push_back({child, style, rubyChildren, preformatted, false});
    }
}

} // namespace

// The style is itself a run, so the copy brings its text along; that text is replaced here.
TextRun styledRun(const InlineStyle &style, QString text) {
    TextRun run = style;
    run.text = std::move(text);
    return run;
}

ElementName elementName(const pugi::xml_node &element) {
    // One pass over the qualified name: a colon starts the local name again.
    const char *local = element.name();
    // Starts zeroed and is zeroed again at each colon, so that a short name is padded exactly as
    // in the table's keys. For "x:DIV" the "x" is wiped and "div" is looked up.
    char lowerCase[kLongestKey] = {};
    size_t length = 0;
    for (const char *p = local; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte == ':') {
            local = p + 1;
            std::memset(lowerCase, 0, sizeof lowerCase);
            length = 0;
            continue;
        }
        if (byte >= 0x80) {
            // Lower-casing may turn other letters into ASCII ones (the Kelvin sign into "k").
            const char *colon = std::strrchr(p, ':');
            // The rest of the name may still hold a colon, so the last one from here on starts the
            // local name; without one, local already points behind the last colon passed.
            const QByteArray folded = QString::fromUtf8(colon ? colon + 1 : local).toLower().toUtf8();
            return size_t(folded.size()) <= kLongestKey
                       ? lookUpName(nameKey(std::string_view(folded.constData(), size_t(folded.size()))))
                       : ElementName{};
        }
        // Bytes past the sixteenth are counted but not stored. The count is what later rejects a
        // long name whose first 16 bytes might match a known one.
        if (length < kLongestKey) {
            lowerCase[length] = char(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
        }
        ++length;
    }
    return length <= kLongestKey ? lookUpName(nameKey(lowerCase)) : ElementName{};
}

bool isNeverShown(const pugi::xml_node &element) {
    return element.type() == pugi::node_element &&
           isNeverShown(element, elementName(element), StyleDeclarations(element));
}

// The cheapest test comes first, and the declarations are searched only when there are some. The
// walk passes in the name and style it needs anyway, so neither is worked out twice.
bool isNeverShown(const pugi::xml_node &element, const ElementName &name, const StyleDeclarations &style) {
    return name.isNeverShown || hasAttribute(element, "hidden") || (!style.isEmpty() && isDisplayNone(style));
}

// Callers pass text that is not empty and set _tail themselves afterwards. So no gathered run is
// ever empty, and a tail of Space or SoftBreak means that the last run ends in exactly that one
// character. _softBreak and _lineBreak rely on both when they edit the last run.
void InlineRunsBuilder::_append(const InlineStyle &style, QStringView text) {
    if (!_runs.empty() && _runs.back().hasSameStyle(style)) {
        _runs.back().text += text;
    } else {
        _runs.push_back(styledRun(style, text.toString()));
    }
}

void InlineRunsBuilder::_text(const InlineStyle &style, const char *utf8, bool preformatted) {
    if (!preformatted) {
        // Whitespace between tags (most text nodes of markup-heavy chapters) is at most one space.
        const char *end = utf8 + std::strspn(utf8, kAsciiWhitespaceBytes);
        if (*end == '\0') {
            // Indentation at the start of a line or after another space adds nothing. An empty
            // value leaves end at utf8 and also changes nothing.
            if (end != utf8 && _tail == Tail::Text) {
                _append(style, u" ");
                _tail = Tail::Space;
            }
            return;
        }
    }
    QString text = QString::fromUtf8(utf8);
    if (preformatted) {
        if (!text.isEmpty()) {
            _append(style, text);
            // After a final line feed the text stands at the start of a line, so a space or soft
            // break that follows is dropped. Any other ending counts as text, even a space, since
            // preformatted spaces must not be taken back.
            _tail = text.back() == u'\n' ? Tail::Break : Tail::Text;
        }
        return;
    }
    // Each stretch of collapsible whitespace is one space, none at the start of a line or after
    // another space. Written over the text itself: it only gets shorter.
    QChar *out = text.data();
    // At most one character is written for each one read, so out never overtakes the reading
    // position. With a tail of Text, " a \n b" becomes " a b"; with a tail of Space it becomes "a
    // b".
    for (const QChar c : std::as_const(text)) {
        if (isCollapsibleSpace(c)) {
            if (_tail == Tail::Text) {
                *out++ = u' ';
                // The state outlives this text node: a bold "a " followed by a plain " b" gives
                // the runs "a " and "b", with the single space in the bold one.
                _tail = Tail::Space;
            }
        } else {
            *out++ = c;
            _tail = Tail::Text;
        }
    }
    text.truncate(out - text.constData());
    // Text that collapsed to nothing must not become an empty run.
    if (!text.isEmpty()) {
        _append(style, text);
    }
}

// Does nothing at the start or after a break, so blocks that open or close together share one line
// feed. In a div holding a paragraph "a", followed by a paragraph "b", both ends and the next
// start meet between the letters, and the result is "a\nb".
void InlineRunsBuilder::_softBreak(const InlineStyle &style) {
    if (_tail == Tail::Text) {
        _append(style, u"\n");
        _tail = Tail::SoftBreak;
    } else if (_tail == Tail::Space) {
        // The space already there becomes the break: the text keeps its length.
        _runs.back().text.back() = u'\n';
        _tail = Tail::SoftBreak;
    }
}

// Unlike soft breaks, these add up: "a", two br elements and "b" give "a\n\nb".
void InlineRunsBuilder::_lineBreak(const InlineStyle &style) {
    // A space or soft break before a line break is not shown.
    if (_tail == Tail::Space || _tail == Tail::SoftBreak) {
        QString &last = _runs.back().text;
        last.chop(1);
        // A run that held only the dropped space goes entirely, which keeps empty runs out and
        // lets the line feed join the run before it if the styles agree.
        if (last.isEmpty()) {
            _runs.pop_back();
        }
    }
    _append(style, u"\n");
    _tail = Tail::Break;
}

void InlineRunsBuilder::add(const pugi::xml_node &node, const InlineStyle &style) {
    std::vector<InlineStyle> styles{style};
    // Stores a style and gives its index. The parameter is a copy because push_back may move the
    // list that the style came from.
    const auto keep = [&styles](InlineStyle kept) {
        styles.push_back(std::move(kept));
        return styles.size() - 1;
    };
    std::vector<Pending> stack;
    stack.push_back({node, 0, false, false, false});
    while (!stack.empty()) {
        // Copied before the pop, since both the pop and the pushes below would invalidate a
        // reference into the stack.
        const Pending item = stack.back();
        stack.pop_back();
        const pugi::xml_node &n = item.node;

        // This marker was pushed below the block's children, so it comes up only when everything
        // inside the block has been walked.
        if (item.blockEnd) {
            _softBreak(styles[item.style]);
            continue;
        }
        if (n.type() == pugi::node_pcdata) {
            _text(styles[item.style], n.value(), item.preformatted);
            continue;
        }
        if (n.type() != pugi::node_element) {
            continue; // CDATA, comments and processing instructions give no text
        }
        // Must come before the general handling of rt below, which drops the element. Only direct
        // children of a ruby element get here.
        if (item.rubyChild && hasLocalName(n, "rt")) {
            // The annotation follows its base in parentheses; hidden or not, and outside any link.
            const QString annotation = collapseWhitespace(innerText(n));
            if (!annotation.isEmpty()) {
                InlineStyle annotationStyle = styles[item.style];
                annotationStyle.isSuperscript = false;
                annotationStyle.isSubscript = false;
                annotationStyle.href.reset();
                // A base followed by the annotation "kan" reads as the base and then "(kan)". It
                // is appended directly and not through _text, so a space before it stays.
                _append(annotationStyle, QString(u'(' + annotation + u')'));
                _tail = Tail::Text;
            }
            continue;
        }
        const ElementName name = elementName(n);
        const StyleDeclarations declared(n);
        if (isNeverShown(n, name, declared)) {
            continue;
        }
        // A copy, because keep may move the list while this style is still being changed.
        InlineStyle current = styles[item.style];
        // The outermost id wins: text in an element with an id keeps that id even when an inner
        // element has its own. As the id is part of the style, it also keeps runs from merging
        // across it.
        if (!current.anchorId) {
            current.anchorId = extractAnchorId(n);
        }
        if (name.tag == HtmlTag::Br) {
            _lineBreak(current);
            continue;
        }
        // An rt that is no direct child of a ruby element gives nothing, and neither does rp,
        // whose fallback parentheses would double the ones written above.
        if (name.tag == HtmlTag::Rt || name.tag == HtmlTag::Rp) {
            continue;
        }
        const bool preformatted = item.preformatted || name.tag == HtmlTag::Pre;
        if (name.isBlock) {
            // Text before and after a block is never on the same line.
            _softBreak(current);
            // Pushed before the children so that it is taken off after them. It stores current as
            // it stands here, before the element's own bold, colour and the like are added.
            stack.push_back({n, keep(current), false, preformatted, true});
        }
        if (name.tag == HtmlTag::Ruby) {
            pushChildren(stack, n, keep(std::move(current)), preformatted, true);
            continue;
        }
        // Inside a link the outer target stays in force. An a element without a target, or with an
        // empty one, falls through and is treated like any other inline element.
        if (name.tag == HtmlTag::A && !current.href) {
            const std::optional<QString> target = linkTarget(n);
            if (target && !target->isEmpty()) {
                current.href = target;
                current.underline = true;
                pushChildren(stack, n, keep(std::move(current)), preformatted);
                continue;
            }
        }
        // Flags only switch on: a normal weight inside a bold element stays bold.
        current.bold = current.bold || name.tag == HtmlTag::Strong || name.tag == HtmlTag::B;
        current.italic = current.italic || name.tag == HtmlTag::Em || name.tag == HtmlTag::I;
        current.underline = current.underline || name.tag == HtmlTag::U;
        current.isSuperscript = current.isSuperscript || name.tag == HtmlTag::Sup;
        current.isSubscript = current.isSubscript || name.tag == HtmlTag::Sub;
        if (!declared.isEmpty()) {
            current.bold = current.bold || isBold(declared);
            current.italic = current.italic || isItalic(declared);
            current.underline = current.underline || isUnderline(declared);
            // A missing or unreadable colour leaves the inherited one in place; the same goes for
            // the background and the font size.
            if (auto color = normalizeCssColor(declared.value(u"color"_qs))) {
                current.colorHex = std::move(color);
            }
            if (auto background = normalizeCssColor(declared.value(u"background-color"_qs))) {
                current.backgroundColorHex = std::move(background);
            }
            // Replaces the inherited scale and is not multiplied with it: 1.5em inside 2em gives
            // 1.5.
            if (auto scale = parseFontScale(declared.value(u"font-size"_qs))) {
                current.fontScale = scale;
            }
        }
        // Children of an element that changes nothing share its parent's style.
        const size_t childStyle = current.hasSameStyle(styles[item.style]) ? item.style : keep(std::move(current));
        pushChildren(stack, n, childStyle, preformatted);
    }
}

RunList InlineRunsBuilder::finish() {
    RunList runs = std::move(_runs);
    // A moved-from list has no guaranteed content, so it is cleared explicitly before the builder
    // is used again.
    _runs = {};
    _tail = Tail::Start;
    // The ends are trimmed across runs, line breaks and no-break spaces included.
    size_t first = 0;
    // Stops at the first run that keeps some text, with first counting the emptied runs before it.
    // These are erased together afterwards, which avoids shifting the list once for each. If
    // everything was whitespace, first reaches the size and the result is an empty list.
    for (; first < runs.size(); ++first) {
        QString &text = runs[first].text;
        qsizetype k = 0;
        while (k < text.size() && isUnicodeWhitespace(text[k].unicode())) {
            ++k;
        }
        text.remove(0, k);
        if (!text.isEmpty()) {
            break;
        }
    }
    runs.erase(runs.begin(), runs.begin() + qsizetype(first));
    // The same from the other end, where an emptied run can be popped at once.
    while (!runs.empty()) {
        QString &text = runs.back().text;
        qsizetype k = text.size();
        while (k > 0 && isUnicodeWhitespace(text[k - 1].unicode())) {
            --k;
        }
        text.truncate(k);
        if (!text.isEmpty()) {
            break;
        }
        runs.pop_back();
    }
    return runs;
}

RunList parseInlineRuns(const pugi::xml_node &node, const InlineStyle &style) {
    InlineRunsBuilder builder;
    builder.add(node, style);
    return builder.finish();
}

StyleDeclarations::StyleDeclarations(const pugi::xml_node &element) {
    const char *raw = element.attribute("style").value();
    // pugixml gives an empty string for an attribute that is absent, so both cases end here.
    if (*raw == '\0') {
        return;
    }
    const QString style = QString::fromUtf8(raw);
    // The pieces are views into style, which must outlive the loop; what is stored are copies.
    // Only the first colon separates, so "a:b:c" is property "a" with value "b:c". A piece without
    // a colon, such as the empty one after a final semicolon, is dropped.
    for (const QStringView declaration : QStringView(style).split(u';')) {
        const qsizetype colon = declaration.indexOf(u':');
        if (colon >= 0) {
            _declarations.emplace_back(trimWhitespace(declaration.left(colon).toString()).toLower(),
                                       trimWhitespace(declaration.mid(colon + 1).toString()));
        }
    }
}

std::optional<QString> StyleDeclarations::value(QStringView property) const {
    for (const auto &[name, value] : _declarations) {
        if (name == property) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<QString> extractStyleValue(const pugi::xml_node &element, const QString &property) {
    // Stored names are lower-case and compared exactly, so the property asked for is lower-cased
    // too.
    return StyleDeclarations(element).value(property.toLower());
}

bool isDisplayNone(const StyleDeclarations &style) {
    const auto value = style.value(u"display"_qs);
    return value && value->toLower() == u"none";
}

bool isBold(const StyleDeclarations &style) {
    const auto value = style.value(u"font-weight"_qs);
    if (!value) {
        return false;
    }
    const QString weight = value->toLower();
    if (weight == u"bold") {
        return true;
    }
    // Other weights count only as numbers: 600 is not bold, 700 is.
    const auto number = readWholeNumber(weight);
    return number && *number >= 700;
}

bool isItalic(const StyleDeclarations &style) {
    const auto value = style.value(u"font-style"_qs);
    return value && value->toLower() == u"italic";
}

bool isUnderline(const StyleDeclarations &style) {
    const auto value = style.value(u"text-decoration"_qs);
    // A search and not a comparison, because the property may list several words, as in "underline
    // dotted".
    return value && value->toLower().contains(u"underline");
}

std::optional<QString> normalizeCssColor(const std::optional<QString> &value) {
    if (!value) {
        return std::nullopt;
    }
    const QString color = trimWhitespace(*value).toLower();
    if (color.isEmpty()) {
        return std::nullopt;
    }
    // The sizes include the "#". A short form is not expanded: "#FA0" comes back as "#fa0".
    if ((color.size() == 4 || color.size() == 7) && color.front() == u'#' &&
        std::all_of(color.begin() + 1, color.end(),
                    [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); })) {
        return color;
    }
    // Compiled once, on first use. It is matched against lower-cased text and is not tied to the
    // start or end, so it finds a colour among other words. Three digits at most keep each
    // component within the range of int.
    static const QRegularExpression rgb = [] {
        const QString ws = QString::fromUtf16(kPatternWhitespaceClass) + u'*';
        return QRegularExpression(
            QStringLiteral("rgb%1\\(%1([0-9]{1,3})%1,%1([0-9]{1,3})%1,%1([0-9]{1,3})%1\\)").arg(ws));
    }();
    const QRegularExpressionMatch match = rgb.match(color);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    QString hex = QStringLiteral("#");
    for (int i = 1; i <= 3; ++i) {
        // Components above 255 are clamped, as CSS does, so the colour keeps its six-digit form.
        const int component = std::min(match.capturedView(i).toInt(), 255);
        // Two hexadecimal digits, padded with a zero: "rgb(10, 0, 300)" gives "0a", "00" and,
        // after clamping, "ff", so "#0a00ff".
        hex += QStringLiteral("%1").arg(component, 2, 16, QLatin1Char('0'));
    }
    return hex;
}

std::optional<double> parseFontScale(const std::optional<QString> &value) {
    if (!value || value->isEmpty()) {
        return std::nullopt;
    }
    QString text = trimWhitespace(*value).toLower();
    if (text.endsWith(u"em")) {
        return readDecimal(text.remove(QStringLiteral("em")));
    }
    if (text.endsWith(u"px")) {
        // 24px gives 24 / 16 = 1.5. A number that cannot be read gives none and not zero, so the
        // caller keeps the scale it had.
        const auto px = readDecimal(text.remove(QStringLiteral("px")));
        return px ? std::optional<double>(*px / 16.0) : std::nullopt;
    }
    return readDecimal(text);
}

std::optional<QString> extractAnchorId(const pugi::xml_node &element) {
    const pugi::xml_attribute written = element.attribute("id");
    if (!written) {
        return std::nullopt;
    }
    QString id = trimWhitespace(QString::fromUtf8(written.value()));
    // A blank id counts as absent, which lets the walk take the id of an element further inside
    // instead.
    if (id.isEmpty()) {
        return std::nullopt;
    }
    return id;
}

} // namespace pagora::epub
