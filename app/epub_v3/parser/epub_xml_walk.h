#pragma once

#include <cstring>
#include <pugixml.hpp>
#include <vector>

// Element searches over a pugixml tree. The walks are iterative so that deeply nested input cannot
// exhaust the stack.
namespace pagora::epub {

// Calls visit(element) for every element below root (root itself excluded), in document order,
// until visit returns false.
template <class Visit> void forEachDescendantElement(const pugi::xml_node &root, Visit visit) {
    pugi::xml_node node = root.first_child();
    while (node) {
        if (node.type() == pugi::node_element && !visit(node)) {
            return;
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && node != root && !node.next_sibling()) {
            node = node.parent();
        }
        if (!node || node == root) {
            return;
        }
        node = node.next_sibling();
    }
}

inline bool hasQualifiedName(const pugi::xml_node &element, const char *name) {
    return std::strcmp(element.name(), name) == 0;
}

// Whether the element's name without its prefix equals the given name.
inline bool hasLocalName(const pugi::xml_node &element, const char *name) {
    const char *qualified = element.name();
    const char *colon = std::strrchr(qualified, ':');
    return std::strcmp(colon ? colon + 1 : qualified, name) == 0;
}

// The first element below root named exactly so (prefix included); an empty node when none.
inline pugi::xml_node firstDescendantNamed(const pugi::xml_node &root, const char *name) {
    pugi::xml_node found;
    forEachDescendantElement(root, [&](const pugi::xml_node &element) {
        if (hasQualifiedName(element, name)) {
            found = element;
            return false;
        }
        return true;
    });
    return found;
}

// Every element below root named exactly so, in document order.
inline std::vector<pugi::xml_node> descendantsNamed(const pugi::xml_node &root, const char *name) {
    std::vector<pugi::xml_node> found;
    forEachDescendantElement(root, [&](const pugi::xml_node &element) {
        if (hasQualifiedName(element, name)) {
            found.push_back(element);
        }
        return true;
    });
    return found;
}

// The first direct child element named exactly so; an empty node when none.
inline pugi::xml_node firstChildNamed(const pugi::xml_node &parent, const char *name) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && hasQualifiedName(child, name)) {
            return child;
        }
    }
    return {};
}

} // namespace pagora::epub
