/*
 * Parses XML with pugixml inside a buffer that the document owns, and reads names and text back as
 * QString. Parsing and the count of root elements come first, so code holding an XmlDocument from
 * here can rely on one root. Copies of an XmlDocument share the same buffer and tree, and node
 * handles stay valid only while one of them lives. The prolog check is a separate step that
 * callers choose to make.
 */
#include "epub_v3/parser/xml_document.h"

#include <cstring>

namespace pagora::epub {

XmlDocument XmlDocument::parse(const QString &text) { return parseUtf8(text.toUtf8()); }

XmlDocument XmlDocument::parseUtf8(QByteArray utf8) {
    XmlDocument result;
    result._parsed = std::make_shared<Parsed>();
    QByteArray &bytes = result._parsed->bytes;
    // The bytes must reach their final place before parsing, since the tree will point into them.
    // The in-place parser also writes to the buffer; data() detaches a QByteArray that is still
    // shared, so another holder's bytes stay unchanged.
    bytes = QByteArrayView(utf8).isValidUtf8() ? std::move(utf8) : QString::fromUtf8(utf8).toUtf8();
    // pugixml drops declarations and doctypes by default; requireSingleProlog can count them only
    // because they are kept here.
    const unsigned flags = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi |
                           pugi::parse_declaration | pugi::parse_doctype;
    const pugi::xml_parse_result parsed =
        result._parsed->document.load_buffer_inplace(bytes.data(), size_t(bytes.size()), flags, pugi::encoding_utf8);
    if (!parsed) {
        throw XmlParseError(QStringLiteral("XML parse error: %1 at offset %2")
                                .arg(QString::fromUtf8(parsed.description()))
                                .arg(parsed.offset));
    }
    int roots = 0;
    for (pugi::xml_node child : result._parsed->document.children()) {
        if (child.type() == pugi::node_element) {
            ++roots;
        } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            // Only whitespace may stand outside the root element.
            if (!QString::fromUtf8(child.value()).trimmed().isEmpty()) {
                throw XmlParseError(QStringLiteral("XML parse error: text outside the root element"));
            }
        }
    }
    // pugixml itself accepts several top-level elements, so "<a/><b/>" gets this far and is
    // refused with a count of 2.
    if (roots != 1) {
        throw XmlParseError(roots == 0 ? QStringLiteral("XML parse error: no root element")
                                       : QStringLiteral("XML parse error: more than one root element"));
    }
    return result;
}

void requireSingleProlog(const XmlDocument &document) {
    int declarations = 0;
    int doctypes = 0;
    bool afterRoot = false;
    for (pugi::xml_node child : document.root().parent().children()) {
        if (child.type() == pugi::node_element) {
            afterRoot = true;
        } else if (child.type() == pugi::node_declaration || child.type() == pugi::node_doctype) {
            const bool declaration = child.type() == pugi::node_declaration;
            const QString what =
                declaration ? QStringLiteral("XML declaration") : QStringLiteral("document type declaration");
            // Tested before the count, so a second declaration behind the root is reported by its
            // position rather than as a duplicate.
            if (afterRoot) {
                throw XmlParseError(QStringLiteral("XML parse error: %1 after the root element").arg(what));
            }
            // The conditional yields the counter itself, not a copy, so the increment lands on the
            // matching one.
            if (++(declaration ? declarations : doctypes) > 1) {
                throw XmlParseError(QStringLiteral("XML parse error: more than one %1").arg(what));
            }
        }
    }
}

QString localName(const pugi::xml_node &node) {
    const char *name = node.name();
    const char *colon = std::strrchr(name, ':');
    return QString::fromUtf8(colon ? colon + 1 : name);
}

// Must split at the last colon just as localName does, or the two would disagree on a name.
bool hasLocalName(const pugi::xml_node &node, const char *name) {
    const char *own = node.name();
    const char *colon = std::strrchr(own, ':');
    return std::strcmp(colon ? colon + 1 : own, name) == 0;
}

QString innerText(const pugi::xml_node &node) {
    QString text;
    for (pugi::xml_node n = node.first_child(); n;) {
        if (isText(n)) {
            text += nodeValue(n);
        }
        // Iterative pre-order walk: deep documents must not exhaust the stack.
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        // Climbs until a node has a next sibling, and stops at the starting node so that its own
        // siblings are never read. In "<p>a<b>c</b>d</p>" the walk goes from "c" up to b and on to
        // "d", giving "acd".
        while (n && !n.next_sibling() && n != node) {
            n = n.parent();
        }
        if (!n || n == node) {
            break;
        }
        n = n.next_sibling();
    }
    return text;
}

} // namespace pagora::epub
