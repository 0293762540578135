#pragma once

#include <QByteArray>
#include <optional>
#include <string_view>
#include <utility>

// HTML's named character references ("&nbsp;", "&mdash;", "&eacute;", ...). XML knows only five of
// them, so chapter documents written with the others would show them as written.
namespace pagora::epub {

// The one or two code points a name stands for (the second 0 when there is one), without "&" and ";";
// none for a name HTML does not define. Names are case-sensitive.
std::optional<std::pair<char32_t, char32_t>> htmlNamedReference(std::string_view name);

// The document with every "&name;" that HTML defines (other than XML's own five) written as numeric
// references, so that the XML parser decodes them. CDATA sections, comments and processing
// instructions are left as written, and so are unknown names. The same array when nothing changed.
QByteArray htmlReferencesAsNumeric(const QByteArray &xml);

} // namespace pagora::epub
