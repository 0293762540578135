#include "epub_v3/parser/chapter_inline.h"

#include "epub_v3/parser/text_whitespace.h"
#include "epub_v3/parser/xml_document.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace pagora::epub {

namespace {

// The whitespace HTML collapses: space, tab, line feed, carriage return, form feed (and vertical tab).
// No-break and other Unicode spaces are text.
bool isCollapsibleSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r' || u == 0x0C || u == 0x0B;
}

std::optional<QString> linkTarget(const pugi::xml_node &element) {
    for (const char *name : {"href", "xlink:href", "xl:href"}) {
        if (hasAttribute(element, name)) {
            return attribute(element, name);
        }
    }
    return std::nullopt;
}

QString lowerName(const pugi::xml_node &element) {
    return localName(element).toLower();
}

// Elements that start and end a block of their own in HTML: inside inline content the text on either
// side of them is never joined.
bool isBlockElementName(const QString &name) {
    static const QSet<QString> names = {
        u"address"_qs, u"article"_qs, u"aside"_qs,  u"blockquote"_qs, u"caption"_qs, u"dd"_qs,
        u"details"_qs, u"div"_qs,     u"dl"_qs,     u"dt"_qs,         u"figcaption"_qs, u"figure"_qs,
        u"footer"_qs,  u"h1"_qs,      u"h2"_qs,     u"h3"_qs,         u"h4"_qs,     u"h5"_qs,
        u"h6"_qs,      u"header"_qs,  u"hgroup"_qs, u"hr"_qs,         u"li"_qs,     u"main"_qs,
        u"nav"_qs,     u"ol"_qs,      u"p"_qs,      u"pre"_qs,        u"section"_qs, u"summary"_qs,
        u"table"_qs,   u"tbody"_qs,   u"td"_qs,     u"tfoot"_qs,      u"th"_qs,     u"thead"_qs,
        u"tr"_qs,      u"ul"_qs};
    return names.contains(name);
}

// One step of the inline walk: a node, the style it is parsed with (its place in the walk's list of
// styles, one for all children of an element), whether it is a direct child of a ruby element (where
// an "rt" child is an annotation), whether it is inside a pre element, and whether it marks the end of
// a block element whose children were walked.
struct Pending {
    pugi::xml_node node;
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

TextRun styledRun(const InlineStyle &style, QString text) {
    TextRun run = style;
    run.text = std::move(text);
    return run;
}

bool isNeverShown(const pugi::xml_node &element) {
    return element.type() == pugi::node_element && isNeverShown(element, lowerName(element));
}

bool isNeverShown(const pugi::xml_node &element, const QString &lowerName) {
    static const QSet<QString> names = {u"script"_qs, u"style"_qs, u"template"_qs, u"head"_qs, u"title"_qs};
    return names.contains(lowerName) || hasAttribute(element, "hidden") || isDisplayNone(element);
}

bool isInlineElementName(const QString &lowerName) {
    static const QSet<QString> names = {
        u"a"_qs,    u"abbr"_qs, u"acronym"_qs, u"b"_qs,     u"bdi"_qs,   u"bdo"_qs,    u"big"_qs,
        u"br"_qs,   u"cite"_qs, u"code"_qs,    u"data"_qs,  u"del"_qs,   u"dfn"_qs,    u"em"_qs,
        u"font"_qs, u"i"_qs,    u"ins"_qs,     u"kbd"_qs,   u"label"_qs, u"mark"_qs,   u"q"_qs,
        u"ruby"_qs, u"s"_qs,    u"samp"_qs,    u"small"_qs, u"span"_qs,  u"strike"_qs, u"strong"_qs,
        u"sub"_qs,  u"sup"_qs,  u"time"_qs,    u"tt"_qs,    u"u"_qs,     u"var"_qs,    u"wbr"_qs};
    return names.contains(lowerName);
}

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
        const char *end = utf8;
        while (*end != '\0' && isCollapsibleSpace(QChar(char16_t(static_cast<unsigned char>(*end))))) {
            ++end;
        }
        if (*end == '\0') {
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
            _tail = text.back() == u'\n' ? Tail::Break : Tail::Text;
        }
        return;
    }
    // Each stretch of collapsible whitespace is one space, none at the start of a line or after
    // another space. Written over the text itself: it only gets shorter.
    QChar *out = text.data();
    for (const QChar c : std::as_const(text)) {
        if (isCollapsibleSpace(c)) {
            if (_tail == Tail::Text) {
                *out++ = u' ';
                _tail = Tail::Space;
            }
        } else {
            *out++ = c;
            _tail = Tail::Text;
        }
    }
    text.truncate(out - text.constData());
    if (!text.isEmpty()) {
        _append(style, text);
    }
}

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

void InlineRunsBuilder::_lineBreak(const InlineStyle &style) {
    // A space or soft break before a line break is not shown.
    if (_tail == Tail::Space || _tail == Tail::SoftBreak) {
        QString &last = _runs.back().text;
        last.chop(1);
        if (last.isEmpty()) {
            _runs.pop_back();
        }
    }
    _append(style, u"\n");
    _tail = Tail::Break;
}

void InlineRunsBuilder::add(const pugi::xml_node &node, const InlineStyle &style) {
    std::vector<InlineStyle> styles{style};
    const auto keep = [&styles](InlineStyle kept) {
        styles.push_back(std::move(kept));
        return styles.size() - 1;
    };
    std::vector<Pending> stack;
    stack.push_back({node, 0, false, false, false});
    while (!stack.empty()) {
        const Pending item = stack.back();
        stack.pop_back();
        const pugi::xml_node &n = item.node;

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
        if (item.rubyChild && localName(n) == u"rt") {
            // The annotation follows its base in parentheses; hidden or not, and outside any link.
            const QString annotation = collapseWhitespace(innerText(n));
            if (!annotation.isEmpty()) {
                InlineStyle annotationStyle = styles[item.style];
                annotationStyle.isSuperscript = false;
                annotationStyle.isSubscript = false;
                annotationStyle.href.reset();
                _append(annotationStyle, QString(u'(' + annotation + u')'));
                _tail = Tail::Text;
            }
            continue;
        }
        const QString name = lowerName(n);
        if (isNeverShown(n, name)) {
            continue;
        }
        InlineStyle current = styles[item.style];
        if (!current.anchorId) {
            current.anchorId = extractAnchorId(n);
        }
        if (name == u"br") {
            _lineBreak(current);
            continue;
        }
        if (name == u"rt" || name == u"rp") {
            continue;
        }
        const bool preformatted = item.preformatted || name == u"pre";
        if (isBlockElementName(name)) {
            // Text before and after a block is never on the same line.
            _softBreak(current);
            stack.push_back({n, keep(current), false, preformatted, true});
        }
        if (name == u"ruby") {
            pushChildren(stack, n, keep(std::move(current)), preformatted, true);
            continue;
        }
        if (name == u"a" && !current.href) {
            const std::optional<QString> target = linkTarget(n);
            if (target && !target->isEmpty()) {
                current.href = target;
                current.underline = true;
                pushChildren(stack, n, keep(std::move(current)), preformatted);
                continue;
            }
        }
        // Flags only switch on: a normal weight inside a bold element stays bold.
        current.bold = current.bold || name == u"strong" || name == u"b" || isBold(n);
        current.italic = current.italic || name == u"em" || name == u"i" || isItalic(n);
        current.underline = current.underline || name == u"u" || isUnderline(n);
        if (auto color = normalizeCssColor(extractStyleValue(n, QStringLiteral("color")))) {
            current.colorHex = std::move(color);
        }
        if (auto background = normalizeCssColor(extractStyleValue(n, QStringLiteral("background-color")))) {
            current.backgroundColorHex = std::move(background);
        }
        if (auto scale = parseFontScale(extractStyleValue(n, QStringLiteral("font-size")))) {
            current.fontScale = scale;
        }
        current.isSuperscript = current.isSuperscript || name == u"sup";
        current.isSubscript = current.isSubscript || name == u"sub";
        pushChildren(stack, n, keep(std::move(current)), preformatted);
    }
}

RunList InlineRunsBuilder::finish() {
    RunList runs = std::move(_runs);
    _runs = {};
    _tail = Tail::Start;
    // The ends are trimmed across runs, line breaks and no-break spaces included.
    size_t first = 0;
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

std::optional<QString> extractStyleValue(const pugi::xml_node &element, const QString &property) {
    const char *raw = element.attribute("style").value();
    if (*raw == '\0') {
        return std::nullopt; // most elements have no style: nothing to convert
    }
    const QString style = QString::fromUtf8(raw);
    if (isBlank(style)) {
        return std::nullopt;
    }
    const QString wanted = property.toLower();
    for (const QStringView declaration : QStringView(style).split(u';')) {
        const qsizetype colon = declaration.indexOf(u':');
        if (colon < 0) {
            continue;
        }
        if (trimWhitespace(declaration.left(colon).toString()).toLower() == wanted) {
            return trimWhitespace(declaration.mid(colon + 1).toString());
        }
    }
    return std::nullopt;
}

bool isDisplayNone(const pugi::xml_node &element) {
    const auto value = extractStyleValue(element, QStringLiteral("display"));
    return value && value->toLower() == u"none";
}

bool isBold(const pugi::xml_node &element) {
    const auto value = extractStyleValue(element, QStringLiteral("font-weight"));
    if (!value) {
        return false;
    }
    const QString weight = value->toLower();
    if (weight == u"bold") {
        return true;
    }
    const auto number = readWholeNumber(weight);
    return number && *number >= 700;
}

bool isItalic(const pugi::xml_node &element) {
    const auto value = extractStyleValue(element, QStringLiteral("font-style"));
    return value && value->toLower() == u"italic";
}

bool isUnderline(const pugi::xml_node &element) {
    const auto value = extractStyleValue(element, QStringLiteral("text-decoration"));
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
    if ((color.size() == 4 || color.size() == 7) && color.front() == u'#' &&
        std::all_of(color.begin() + 1, color.end(),
                    [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); })) {
        return color;
    }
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
        const auto px = readDecimal(text.remove(QStringLiteral("px")));
        return px ? std::optional<double>(*px / 16.0) : std::nullopt;
    }
    return readDecimal(text);
}

std::optional<QString> extractAnchorId(const pugi::xml_node &element) {
    if (!hasAttribute(element, "id")) {
        return std::nullopt;
    }
    QString id = trimWhitespace(attribute(element, "id"));
    if (id.isEmpty()) {
        return std::nullopt;
    }
    return id;
}

} // namespace pagora::epub
