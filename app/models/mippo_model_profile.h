#pragma once

#include "core/date_time.h"
#include "core/json.h"

#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>
#include <optional>

namespace pagora {

// Extra request headers of a model profile, in the order the user gave them.
using ModelHeaders = QList<QPair<QString, QString>>;

// One setup of the user's chat-completions model service. The API key is not part of it: it lives in
// the secure store under the profile's key reference.
struct MippoModelProfile {
    QString id;
    QString name;
    QString providerType = QStringLiteral("openai_compatible");
    QString baseUrl;
    QString apiKeyRef;
    QString model;
    QString path = QStringLiteral("/chat/completions");
    bool isDefault = false;
    bool enabled = true;
    bool supportsStreaming = true;
    int64_t timeoutSeconds = 45;
    double temperature = 0.7;
    double topP = 1.0;
    double frequencyPenalty = 0.0;
    double presencePenalty = 0.0;
    bool enableReasoning = false;
    QString reasoningEffort = QStringLiteral("medium");
    ModelHeaders customHeaders;
    DateTime createdAt = DateTime::now();
    DateTime updatedAt = createdAt;

    static MippoModelProfile create(const QString &id, const QString &name, const QString &baseUrl,
                                    const QString &model, const QString &apiKeyRef, bool isDefault);

    // The fields a profile editor may change; the others (identity, key reference, penalties, headers,
    // creation time) stay.
    struct Changes {
        std::optional<QString> name{};
        std::optional<QString> baseUrl{};
        std::optional<QString> model{};
        std::optional<QString> path{};
        std::optional<bool> isDefault{};
        std::optional<bool> supportsStreaming{};
        std::optional<int64_t> timeoutSeconds{};
        std::optional<double> temperature{};
        std::optional<double> topP{};
        std::optional<bool> enableReasoning{};
        std::optional<QString> reasoningEffort{};
        std::optional<DateTime> updatedAt{};
    };
    MippoModelProfile copyWith(const Changes &changes) const;

    // All twenty keys in field order; times as local ISO 8601 text without a zone.
    Json toJson() const;
    // Missing or null keys take the defaults above (times: the time of reading); numbers of any kind
    // are accepted (a fractional timeout is cut toward zero); header keys and values become their
    // text forms. Throws JsonTypeError for a value of another JSON type.
    static MippoModelProfile fromJson(const Json &object);

    bool operator==(const MippoModelProfile &) const = default;
};

// Whether a header's value is a credential and so belongs in the secure store: "Authorization",
// "Cookie", or a name containing "key", "token" or "secret", in any letter case.
bool isSecretHeaderName(const QString &name);

// The user's model configuration: the switch and the profiles, in stored order.
struct MippoModelConfigState {
    bool customModelEnabled = false;
    std::vector<MippoModelProfile> profiles;

    // The first profile marked default, else the first profile, else none.
    std::optional<MippoModelProfile> defaultProfile() const;

    MippoModelConfigState copyWith(std::optional<bool> customModelEnabled,
                                   std::optional<std::vector<MippoModelProfile>> profiles = std::nullopt) const;

    // {"custom_model_enabled", "profiles"}.
    Json toJson() const;
    // Strict: "profiles" must be an array (missing or null: empty) whose non-object items are
    // skipped; "custom_model_enabled" a bool (missing or null: false). Throws JsonTypeError.
    static MippoModelConfigState fromJson(const Json &object);

    bool operator==(const MippoModelConfigState &) const = default;
};

} // namespace pagora
