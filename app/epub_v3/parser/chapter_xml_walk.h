#pragma once

#include "epub_v3/parser/xml_document.h"

#include <pugixml.hpp>

// Walks over a pugixml tree without recursion: chapter documents come from outside and may nest
// deeper than the stack allows.
namespace pagora::epub {

// The node after `node` in document order within the subtree of `scope`, or a null node at the end.
// With descend false the children of `node` are skipped.
inline pugi::xml_node nextInDocumentOrder(pugi::xml_node node, const pugi::xml_node &scope,
                                          bool descend = true) {
    if (descend && node.first_child()) {
        return node.first_child();
    }
    while (node && node != scope) {
        if (node.next_sibling()) {
            return node.next_sibling();
        }
        node = node.parent();
    }
    return {};
}

// Calls visit(node) for every node below `scope` (scope itself excluded), in document order. When
// visit returns false the node's children are skipped.
template <class Visit> void walkDescendants(const pugi::xml_node &scope, Visit &&visit) {
    for (pugi::xml_node n = scope.first_child(); n;) {
        const bool descend = visit(n);
        n = nextInDocumentOrder(n, scope, descend);
    }
}

// The first element below `scope` in document order whose local name (prefix ignored) is `name`,
// compared case-sensitively; a null node when there is none.
inline pugi::xml_node firstElementWithLocalName(const pugi::xml_node &scope, QStringView name) {
    pugi::xml_node found;
    walkDescendants(scope, [&](const pugi::xml_node &n) {
        if (!found && n.type() == pugi::node_element && localName(n) == name) {
            found = n;
        }
        return !found;
    });
    return found;
}

} // namespace pagora::epub
