/*
 * Defines the fixed set of tools offered to the model and describes each as a JSON schema. The
 * table is built on first use and then shared by name lookup and by the list sent with a request.
 * Each entry's type decides its route: query tools are run by the executor, action tools wait for
 * the user's decision.
 */
#include "assistant/tools/mippo_tool_registry.h"

namespace pagora {
namespace {

// One schema property: "type", then "enum" or "items" when given, then "description".
struct Property {
    // The text fields are bare pointers and nothing is copied here, so they must point to text
    // that outlives the property, such as the string literals used below.
    const char *name;
    const char *type;
    std::vector<const char *> enumValues;
    const char *itemsType;
    const char *description;
};

// For one integer "book_id" that is required, this gives type "object", a "properties" object with
// the key "book_id", and "required" as ["book_id"].
Json schema(const std::vector<Property> &properties, const std::vector<const char *> &required) {
    // Starts as an object so that a tool without parameters gets {} for its properties and not
    // null.
    Json props = Json::object();
    for (const Property &p : properties) {
        Json property{{"type", p.type}};
        if (!p.enumValues.empty()) {
            property["enum"] = p.enumValues;
        }
        if (p.itemsType) {
            property["items"] = Json{{"type", p.itemsType}};
        }
        property["description"] = p.description;
        props[p.name] = property;
    }
    return Json{{"type", "object"}, {"properties", props}, {"required", required}};
}

// The literals hold Chinese text, hence fromUtf8. AppTool takes the type last, after the schema,
// unlike this helper.
AppTool tool(const char *name, AppToolType type, const char *description, const std::vector<Property> &properties,
             const std::vector<const char *> &required) {
    return AppTool{QString::fromUtf8(name), QString::fromUtf8(description), schema(properties, required), type};
}

// The schema sets no range. Limits appear only in the description, and the executor clamps what
// the model actually sends.
Property integer(const char *name, const char *description) {
    return Property{name, "integer", {}, nullptr, description};
}

// A non-empty enumValues lists the allowed values in the schema; this code does not check a call's
// arguments against them.
Property text(const char *name, const char *description, std::vector<const char *> enumValues = {}) {
    return Property{name, "string", std::move(enumValues), nullptr, description};
}

Property textList(const char *name, const char *description) {
    return Property{name, "array", {}, "string", description};
}

// A new query tool also needs a branch in MippoToolExecutor::_dispatch, and its required list
// should match the arguments its handler insists on. The descriptions are what the model reads to
// choose a tool, so defaults stated there have to agree with the handler's.
std::vector<AppTool> buildTools() {
    using T = AppToolType;
    return {
        tool("get_library_books", T::query, "获取用户书架上的所有书籍，包括书名、作者、格式、阅读进度和最近阅读时间。", {}, {}),
        tool("get_notes_for_book", T::query, "获取指定书籍的所有笔记，包括划线内容和用户注释。",
             {integer("book_id", "书籍 ID")}, {"book_id"}),
        tool("get_recent_notes", T::query, "获取用户最近的笔记，可跨书籍。",
             {integer("limit", "返回笔记数量，默认 10，最大 30")}, {}),
        tool("get_reading_progress", T::query,
             "获取指定书籍的详细阅读进度，包括当前页、总页数、进度百分比和最近阅读时间。",
             {integer("book_id", "书籍 ID")}, {"book_id"}),
        tool("get_user_memory", T::query, "获取小渡对用户的记忆摘要，包括学习重点和偏好。", {}, {}),
        tool("search_book_content", T::query,
             "在指定书籍的正文内容中搜索关键词，返回匹配片段及其所在章节。仅支持 EPUB 格式书籍。",
             {integer("book_id", "书籍 ID"), text("query", "搜索关键词"),
              integer("max_results", "最大返回结果数，默认 5")},
             {"book_id", "query"}),
        tool("open_book", T::action, "打开指定书籍进入阅读界面。需要用户确认。", {integer("book_id", "书籍 ID")},
             {"book_id"}),
        tool("search_books", T::action, "跳转到书架页并填入搜索词。需要用户确认。", {text("query", "搜索词")},
             {"query"}),
        tool("search_notes", T::action, "跳转到笔记页并填入搜索词。需要用户确认。", {text("query", "搜索词")},
             {"query"}),
        tool("switch_reader_mode", T::action, "切换 EPUB 阅读模式为翻页或滚动。需要用户确认。",
             {text("mode", "阅读模式", {"paginated", "scrolled"})}, {"mode"}),
        tool("switch_app_theme", T::action, "切换应用主题。需要用户确认。",
             {text("theme", "主题模式：system 跟随系统，light 亮色（Warm Ivory），dark 暗色（Dark Luxe）",
                   {"system", "light", "dark"})},
             {"theme"}),
        tool("draft_note", T::action, "打开笔记草稿弹窗，预填内容。需要用户确认。",
             {text("content", "笔记草稿内容"), integer("book_id", "关联书籍 ID（可选）")}, {"content"}),
        tool("open_tab", T::action, "跳转到应用的指定主标签页。需要用户确认。",
             {text("tab", "目标标签页", {"home", "library", "notes", "settings"})}, {"tab"}),
        tool("create_tag", T::action, "创建一个新标签。需要用户确认。",
             {text("name", "标签名称"), text("category", "标签分组（可选）")}, {"name"}),
        tool("set_book_tags", T::action, "为指定书籍设置标签（替换现有标签）。需要用户确认。",
             {integer("book_id", "书籍 ID"), textList("tag_names", "标签名称列表")}, {"book_id", "tag_names"}),
        tool("set_note_tags", T::action, "为指定笔记设置标签（替换现有标签）。需要用户确认。",
             {integer("note_id", "笔记 ID"), textList("tag_names", "标签名称列表")}, {"note_id", "tag_names"}),
    };
}

} // namespace

// The query or action type is left out, so the model learns that a tool needs confirmation only
// from its description.
Json AppTool::toOpenAiFunction() const {
    return Json{{"type", "function"},
                {"function", Json{{"name", json::str(name)},
                                  {"description", json::str(description)},
                                  {"parameters", parameters}}}};
}

const std::vector<AppTool> &MippoToolRegistry::tools() {
    // Built once, on the first call; the returned reference stays valid until the program's static
    // objects are destroyed.
    static const std::vector<AppTool> all = buildTools();
    return all;
}

// Compares the whole name, case included, and returns a copy of the entry. An unknown name gives
// no value, which the callers answer with an error object.
std::optional<AppTool> MippoToolRegistry::find(const QString &name) {
    for (const AppTool &candidate : tools()) {
        if (candidate.name == name) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Offers query and action tools alike, in the order of the table.
Json MippoToolRegistry::toOpenAiTools() {
    Json list = Json::array();
    for (const AppTool &candidate : tools()) {
        list.push_back(candidate.toOpenAiFunction());
    }
    return list;
}

} // namespace pagora
