#include "epub_v3/parser/chapter_inline.h"

#include "epub_v3/parser/text_whitespace.h"
#include "epub_v3/parser/xml_document.h"

#include <QRegularExpression>
#include <algorithm>

namespace pagora::epub {

namespace {

bool isSqueezedSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\r' || u == 0x0C || u == 0x0B;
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

// One step of the inline walk: a node, the style it is parsed with, and whether it is a direct child
// of a ruby element (where an "rt" child is an annotation).
struct Pending {
    pugi::xml_node node;
    InlineStyle style;
    bool rubyChild = false;
};

void pushChildren(std::vector<Pending> &stack, const pugi::xml_node &element, const InlineStyle &style,
                  bool rubyChildren = false) {
    // Pushed last child first so that they come off the stack in document order.
    for (pugi::xml_node child = element.last_child(); child; child = child.previous_sibling()) {
        stack.push_back({child, style, rubyChildren});
    }
}

} // namespace

TextRun styledRun(const InlineStyle &style, QString text) {
    TextRun run = style;
    run.text = std::move(text);
    return run;
}

RunList parseInlineRuns(const pugi::xml_node &node, const InlineStyle &style) {
    RunList runs;
    std::vector<Pending> stack;
    stack.push_back({node, style, false});
    while (!stack.empty()) {
        Pending item = std::move(stack.back());
        stack.pop_back();
        const pugi::xml_node &n = item.node;

        if (n.type() == pugi::node_pcdata) {
            QString text = normalizeTextPreservingBreaks(nodeValue(n));
            if (!text.isEmpty()) {
                runs.push_back(styledRun(item.style, std::move(text)));
            }
            continue;
        }
        if (n.type() != pugi::node_element) {
            continue; // CDATA, comments and processing instructions give no text
        }
        if (item.rubyChild && localName(n) == u"rt") {
            // The annotation follows its base in parentheses; hidden or not, and outside any link.
            const QString annotation = collapseWhitespace(innerText(n));
            if (!annotation.isEmpty()) {
                InlineStyle annotationStyle = item.style;
                annotationStyle.isSuperscript = false;
                annotationStyle.isSubscript = false;
                annotationStyle.href.reset();
                runs.push_back(styledRun(annotationStyle, u'(' + annotation + u')'));
            }
            continue;
        }
        if (isDisplayNone(n)) {
            continue;
        }
        InlineStyle current = std::move(item.style);
        if (!current.anchorId) {
            current.anchorId = extractAnchorId(n);
        }
        const QString name = lowerName(n);
        if (name == u"br") {
            runs.push_back(styledRun(current, QStringLiteral("\n")));
            continue;
        }
        if (name == u"rt" || name == u"rp") {
            continue;
        }
        if (name == u"ruby") {
            pushChildren(stack, n, current, true);
            continue;
        }
        if (name == u"a" && !current.href) {
            const std::optional<QString> target = linkTarget(n);
            if (target && !target->isEmpty()) {
                current.href = target;
                current.underline = true;
                pushChildren(stack, n, current);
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
        pushChildren(stack, n, current);
    }
    // Equal-style neighbours form the same groups whether joined level by level or once at the end.
    return mergeAdjacentRuns(std::move(runs));
}

RunList mergeAdjacentRuns(RunList runs) {
    RunList merged;
    merged.reserve(runs.size());
    for (TextRun &run : runs) {
        if (!merged.empty() && merged.back().hasSameStyle(run)) {
            merged.back().text += run.text;
        } else {
            merged.push_back(std::move(run));
        }
    }
    return merged;
}

QString normalizeTextPreservingBreaks(const QString &text) {
    QString out;
    out.reserve(text.size());
    bool inRun = false;
    for (const QChar c : text) {
        if (isSqueezedSpace(c)) {
            if (!inRun) {
                out.append(u' ');
                inRun = true;
            }
        } else {
            out.append(c);
            inRun = false;
        }
    }
    return trimWhitespace(out);
}

std::optional<QString> extractStyleValue(const pugi::xml_node &element, const QString &property) {
    const QString style = attribute(element, "style");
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
