#pragma once

#include "core/app_exception.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <pugixml.hpp>

namespace pagora::epub {

// Input that is not a well-formed XML document with exactly one root element.
class XmlParseError : public AppException {
public:
    using AppException::AppException;
};

// A parsed XML document: elements, text, CDATA, comments and processing instructions, whitespace-only
// text kept, predefined entities and character references decoded, unknown entities left as written.
class XmlDocument {
public:
    // Throws XmlParseError with the parser's description and offset.
    static XmlDocument parse(const QString &text);
    // Valid UTF-8 is parsed where it lies: the document keeps the bytes, so a buffer handed over (moved
    // in, held nowhere else) is neither copied nor allocated again. Other bytes are decoded first, so
    // that bad sequences become U+FFFD.
    static XmlDocument parseUtf8(QByteArray utf8);

    pugi::xml_node root() const { return _parsed->document.document_element(); }

private:
    struct Parsed {
        QByteArray bytes; // the document's names and texts point into these
        pugi::xml_document document;
    };
    std::shared_ptr<Parsed> _parsed;
};

// Throws XmlParseError unless the document has at most one XML declaration and at most one document
// type declaration, both before the root element (pugixml accepts either anywhere at the top level).
void requireSingleProlog(const XmlDocument &document);

// Qualified name, prefix included ("opf:item").
inline QString qualifiedName(const pugi::xml_node &node) { return QString::fromUtf8(node.name()); }

// The name without its prefix ("item" for "opf:item").
QString localName(const pugi::xml_node &node);
// Whether localName(node) is `name` (compared case-sensitively), without making a string of it.
bool hasLocalName(const pugi::xml_node &node, const char *name);

// The attribute's value by qualified name; empty when absent.
inline QString attribute(const pugi::xml_node &node, const char *qname) {
    return QString::fromUtf8(node.attribute(qname).value());
}
inline bool hasAttribute(const pugi::xml_node &node, const char *qname) { return bool(node.attribute(qname)); }

// The text of a text or CDATA node.
inline QString nodeValue(const pugi::xml_node &node) { return QString::fromUtf8(node.value()); }

// Whether the node is text or CDATA.
inline bool isText(const pugi::xml_node &node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// The concatenated text of every text and CDATA descendant, in document order.
QString innerText(const pugi::xml_node &node);

} // namespace pagora::epub
