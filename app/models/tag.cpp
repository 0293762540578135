/*
 * Writes a tag to its JSON form and reads it back. The id is part of the form, so a tag keeps its
 * number across the two.
 */
#include "models/tag.h"

#include "models/record_json.h"

namespace pagora {

Json Tag::toJson() const {
    Json o = Json::object();
    o["id"] = id;
    o["name"] = json::str(name);
    o["category"] = json::str(category);
    o["colorCode"] = record_json::color(colorCode);
    o["createdAt"] = record_json::date(createdAt);
    return o;
}

Tag Tag::fromJson(const Json &o) {
    using namespace record_json;
    Tag tag;
    tag.id = requireInt(o, "id");
    tag.name = requireString(o, "name");
    tag.category = requireString(o, "category");
    // Needs 64 bits: the default 0xFF9E9E9E is 4288585374, too large for a signed 32-bit integer.
    tag.colorCode = requireInt(o, "colorCode");
    tag.createdAt = requireDate(o, "createdAt");
    return tag;
}

} // namespace pagora
