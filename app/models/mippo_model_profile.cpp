/*
 * Creates, edits and serialises the user's model service profiles and the configuration that holds
 * them. MippoModelConfigState reads and writes its list through MippoModelProfile's own fromJson
 * and toJson, so a type error inside one profile fails the read of the whole configuration. Both
 * copyWith methods leave the original untouched and return a changed copy, which the caller has to
 * keep.
 */
#include "models/mippo_model_profile.h"

namespace pagora {
namespace {

// A stored time: ISO 8601 text; text that does not parse gives the time of reading.
DateTime readTime(const Json &object, const char *key, const DateTime &readingTime) {
    // Only text that does not parse is forgiven; a value of another JSON kind, such as a number,
    // still throws here.
    const std::optional<QString> text = json::readOptionalString(object, key);
    if (!text) {
        return readingTime;
    }
    return DateTime::tryParse(*text).value_or(readingTime);
}

// The text carries no zone, so which moment it means depends on the local zone of the machine that
// reads it.
Json localTime(const DateTime &time) {
    return json::str(time.toLocal().toIso8601String());
}

} // namespace

MippoModelProfile MippoModelProfile::create(const QString &id, const QString &name, const QString &baseUrl,
                                            const QString &model, const QString &apiKeyRef, bool isDefault) {
    MippoModelProfile profile;
    profile.id = id;
    profile.name = name;
    profile.baseUrl = baseUrl;
    profile.model = model;
    profile.apiKeyRef = apiKeyRef;
    profile.isDefault = isDefault;
    profile.createdAt = DateTime::now();
    // Copied rather than taken from a second now(), so a new profile has exactly equal times.
    profile.updatedAt = profile.createdAt;
    return profile;
}

// An unset change keeps the current value, while a set one is taken even when it is empty, zero or
// false: a path of "" clears the path. Marking the copy as default does not touch other profiles,
// so the caller has to unmark them.
MippoModelProfile MippoModelProfile::copyWith(const Changes &changes) const {
    MippoModelProfile copy = *this;
    copy.name = changes.name.value_or(name);
    copy.baseUrl = changes.baseUrl.value_or(baseUrl);
    copy.model = changes.model.value_or(model);
    copy.path = changes.path.value_or(path);
    copy.isDefault = changes.isDefault.value_or(isDefault);
    copy.supportsStreaming = changes.supportsStreaming.value_or(supportsStreaming);
    copy.timeoutSeconds = changes.timeoutSeconds.value_or(timeoutSeconds);
    copy.temperature = changes.temperature.value_or(temperature);
    copy.topP = changes.topP.value_or(topP);
    copy.enableReasoning = changes.enableReasoning.value_or(enableReasoning);
    copy.reasoningEffort = changes.reasoningEffort.value_or(reasoningEffort);
    // The update time does not advance by itself; an editor that wants a new one has to pass it in
    // the changes.
    copy.updatedAt = changes.updatedAt.value_or(updatedAt);
    return copy;
}

Json MippoModelProfile::toJson() const {
    Json headers = Json::object();
    // The list may repeat a name but a JSON object cannot, so the last value wins: X-A: 1 followed
    // by X-A: 2 is stored as X-A: 2 only.
    for (const auto &[name, value] : customHeaders) {
        headers[name.toStdString()] = value.toStdString();
    }
    // The list becomes a JSON object because every element is a pair that starts with a string; an
    // entry of another shape would turn the whole value into an array.
    return Json{
        {"id", json::str(id)},
        {"name", json::str(name)},
        {"provider_type", json::str(providerType)},
        {"base_url", json::str(baseUrl)},
        {"api_key_ref", json::str(apiKeyRef)},
        {"model", json::str(model)},
        {"path", json::str(path)},
        {"is_default", isDefault},
        {"enabled", enabled},
        {"supports_streaming", supportsStreaming},
        {"timeout_seconds", timeoutSeconds},
        {"temperature", temperature},
        {"top_p", topP},
        {"frequency_penalty", frequencyPenalty},
        {"presence_penalty", presencePenalty},
        {"enable_reasoning", enableReasoning},
        {"reasoning_effort", json::str(reasoningEffort)},
        {"custom_headers", headers},
        {"created_at", localTime(createdAt)},
        {"updated_at", localTime(updatedAt)},
    };
}

MippoModelProfile MippoModelProfile::fromJson(const Json &object) {
    json::expectObject(object, "profile");
    // Taken once, so that two missing times come out equal instead of a moment apart.
    const DateTime readingTime = DateTime::now();
    MippoModelProfile profile;
    profile.id = json::readString(object, "id");
    profile.name = json::readString(object, "name");
    // The fallbacks in this method repeat the struct's default values, so a changed default has to
    // be changed in both places.
    profile.providerType = json::readString(object, "provider_type", QStringLiteral("openai_compatible"));
    profile.baseUrl = json::readString(object, "base_url");
    profile.apiKeyRef = json::readString(object, "api_key_ref");
    profile.model = json::readString(object, "model");
    profile.path = json::readString(object, "path", QStringLiteral("/chat/completions"));
    profile.isDefault = json::readBool(object, "is_default", false);
    profile.enabled = json::readBool(object, "enabled", true);
    profile.supportsStreaming = json::readBool(object, "supports_streaming", true);
    // A fraction is cut, so 30.9 gives 30, and a missing value gives 45. No range is enforced: 0
    // or a negative number passes through.
    profile.timeoutSeconds = json::readTruncatedInt(object, "timeout_seconds").value_or(45);
    profile.temperature = json::readDouble(object, "temperature", 0.7);
    profile.topP = json::readDouble(object, "top_p", 1.0);
    profile.frequencyPenalty = json::readDouble(object, "frequency_penalty", 0.0);
    profile.presencePenalty = json::readDouble(object, "presence_penalty", 0.0);
    profile.enableReasoning = json::readBool(object, "enable_reasoning", false);
    profile.reasoningEffort = json::readString(object, "reasoning_effort", QStringLiteral("medium"));
    const auto headers = object.find("custom_headers");
    if (headers != object.end() && !headers->is_null()) {
        // An absent or null entry leaves the list empty, but a value that is not an object throws.
        // Values that are not strings are converted by textForm instead of being refused.
        for (const auto &[name, value] : json::expectObject(*headers, "custom_headers").items()) {
            profile.customHeaders.append({QString::fromStdString(name), json::textForm(value)});
        }
    }
    profile.createdAt = readTime(object, "created_at", readingTime);
    profile.updatedAt = readTime(object, "updated_at", readingTime);
    return profile;
}

bool isSecretHeaderName(const QString &name) {
    // Normalised once, so stray spaces and letter case do not matter in the comparisons below. The
    // two names that follow must match in full.
    const QString lower = name.trimmed().toLower();
    if (lower == QLatin1String("authorization") || lower == QLatin1String("cookie")) {
        return true;
    }
    // These words match anywhere in the name, so the test leans towards secret: "X-Api-Key"
    // matches as intended, and "Keyboard-Layout" matches too.
    for (const char *word : {"key", "token", "secret"}) {
        if (lower.contains(QLatin1String(word))) {
            return true;
        }
    }
    return false;
}

// Returns a copy, so editing the result does not change the state. The enabled flag is not
// consulted, and a disabled profile can be returned.
std::optional<MippoModelProfile> MippoModelConfigState::defaultProfile() const {
    for (const MippoModelProfile &profile : profiles) {
        if (profile.isDefault) {
            return profile;
        }
    }
    if (!profiles.empty()) {
        return profiles.front();
    }
    return std::nullopt;
}

MippoModelConfigState MippoModelConfigState::copyWith(std::optional<bool> enabled,
                                                      std::optional<std::vector<MippoModelProfile>> list) const {
    MippoModelConfigState copy = *this;
    copy.customModelEnabled = enabled.value_or(customModelEnabled);
    // An empty list is still a list and removes all profiles; only nullopt keeps the current ones.
    // The parameter is held by value, so it can be moved from.
    if (list) {
        copy.profiles = std::move(*list);
    }
    return copy;
}

Json MippoModelConfigState::toJson() const {
    Json list = Json::array();
    for (const MippoModelProfile &profile : profiles) {
        list.push_back(profile.toJson());
    }
    return Json{{"custom_model_enabled", customModelEnabled}, {"profiles", list}};
}

MippoModelConfigState MippoModelConfigState::fromJson(const Json &object) {
    json::expectObject(object, "model configuration");
    MippoModelConfigState state;
    for (const Json &item : json::readArray(object, "profiles")) {
        // Only items of the wrong kind are dropped. In [5, {...}] the 5 is skipped, but an object
        // with a mistyped field throws from MippoModelProfile::fromJson and ends the read.
        if (item.is_object()) {
            state.profiles.push_back(MippoModelProfile::fromJson(item));
        }
    }
    state.customModelEnabled = json::readBool(object, "custom_model_enabled", false);
    return state;
}

} // namespace pagora
