/*
 * Serialises what the assistant remembers about the user in two forms: toJson writes the full
 * record with camel-case keys, and toApiJson a shorter one with snake-case keys. A single fromJson
 * reads both, choosing the spelling for each key separately, so an object that mixes the two also
 * works. A new field needs its key in toJson and fromJson, and in toApiJson as well if the backend
 * is to receive it.
 */
#include "models/mippo_user_memory.h"

#include "models/assistant_message.h"

namespace pagora {
namespace {

Json ids(const std::vector<int64_t> &list) {
    Json array = Json::array();
    for (int64_t id : list) {
        array.push_back(id);
    }
    return array;
}

// The camel case key when it holds a value, else the snake case one.
const char *pickKey(const Json &object, const char *camel, const char *snake) {
    // Presence decides, not content: an empty camel case list still wins over a filled snake case
    // one. When neither key holds a value the snake case name is returned, and the caller's read
    // then finds it absent or null and takes its default.
    const auto it = object.find(camel);
    return it != object.end() && !it->is_null() ? camel : snake;
}

// Ids may arrive as fractional numbers and are cut toward zero, so 7.0 and 7.9 both give 7. Order
// and duplicates are kept.
std::vector<int64_t> readIds(const Json &object, const char *key) {
    std::vector<int64_t> list;
    for (const Json &item : json::readArray(object, key)) {
        list.push_back(json::truncatedNumber(item, key));
    }
    return list;
}

} // namespace

Json MippoUserMemory::toJson() const {
    Json object = Json::object();
    object["version"] = version;
    object["learningFocusSummary"] = json::str(learningFocusSummary);
    object["subjectPreferences"] = json::texts(subjectPreferences);
    object["difficultyPatterns"] = json::texts(difficultyPatterns);
    object["explanationPreferences"] = json::texts(explanationPreferences);
    object["activeBookIds"] = ids(activeBookIds);
    object["activeBookTitles"] = json::texts(activeBookTitles);
    object["recentTopicKeywords"] = json::texts(recentTopicKeywords);
    object["recentQuestionSamples"] = json::texts(recentQuestionSamples);
    object["recentNoteSamples"] = json::texts(recentNoteSamples);
    object["recentBookSamples"] = json::texts(recentBookSamples);
    object["confidence"] = confidence;
    object["updatedAt"] = json::str(updatedAt.toIso8601String());
    return object;
}

// Leaves out the question, note and book samples, so those texts are not part of this form. Adding
// a field to toJson does not add it here.
Json MippoUserMemory::toApiJson() const {
    Json object = Json::object();
    object["version"] = version;
    object["learning_focus_summary"] = json::str(learningFocusSummary);
    object["subject_preferences"] = json::texts(subjectPreferences);
    object["difficulty_patterns"] = json::texts(difficultyPatterns);
    object["explanation_preferences"] = json::texts(explanationPreferences);
    object["active_book_ids"] = ids(activeBookIds);
    object["active_book_titles"] = json::texts(activeBookTitles);
    object["recent_topic_keywords"] = json::texts(recentTopicKeywords);
    object["confidence"] = confidence;
    object["updated_at"] = json::str(*_apiDateTime(updatedAt));
    return object;
}

MippoUserMemory MippoUserMemory::fromJson(const Json &object) {
        json::expectObject(object, "MippoUserMemory");
    MippoUserMemory memory;
    // Spelled the same in both forms, as is confidence, so neither needs pickKey.
    memory.version = json::readTruncatedInt(object, "version").value_or(1);
    const char *summaryKey = pickKey(object, "learningFocusSummary", "learning_focus_summary");
    memory.learningFocusSummary = json::readString(object, summaryKey);
    memory.subjectPreferences =
        json::readTextFormList(object, pickKey(object, "subjectPreferences", "subject_preferences"));
    memory.difficultyPatterns =
        json::readTextFormList(object, pickKey(object, "difficultyPatterns", "difficulty_patterns"));
    memory.explanationPreferences =
        json::readTextFormList(object, pickKey(object, "explanationPreferences", "explanation_preferences"));
    memory.activeBookIds = readIds(object, pickKey(object, "activeBookIds", "active_book_ids"));
    memory.activeBookTitles =
        json::readTextFormList(object, pickKey(object, "activeBookTitles", "active_book_titles"));
    memory.recentTopicKeywords =
        json::readTextFormList(object, pickKey(object, "recentTopicKeywords", "recent_topic_keywords"));
    // The three sample lists are looked up under their camel case names only, because toApiJson
    // does not write them. A memory read from that form comes back with them empty.
    memory.recentQuestionSamples = json::readTextFormList(object, "recentQuestionSamples");
    memory.recentNoteSamples = json::readTextFormList(object, "recentNoteSamples");
    memory.recentBookSamples = json::readTextFormList(object, "recentBookSamples");
    memory.confidence = json::readDouble(object, "confidence", 0.0);
    // The key that pickKey returns may itself be absent, so the iterator is compared with end()
    // before it is used.
    const auto updated = object.find(pickKey(object, "updatedAt", "updated_at"));
    // A time that is missing or yields nothing from _parseDateTime becomes the moment of reading,
    // so reading the same object twice can give two memories that differ in updatedAt.
    memory.updatedAt =
        (updated != object.end() ? _parseDateTime(*updated) : std::nullopt).value_or(DateTime::now());
    return memory;
}

} // namespace pagora
