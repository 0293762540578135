#pragma once

#include "core/json.h"
#include "models/assistant_message.h"

#include <QString>
#include <optional>

namespace pagora {

// The rules of one in-app operation type.
struct AssistantActionRule {
    QString type;
    // "safe", "cautious" or "dangerous".
    QString riskLevel;
    bool requiresConfirmation = false;
    QString confirmationMessage;

    bool operator==(const AssistantActionRule &) const = default;
};

// The fixed list of in-app operation types, and the one builder of proposed operations.
class AssistantActionCatalog {
public:
    static std::optional<AssistantActionRule> ruleFor(const QString &type);
    // Risk, confirmation and its message from the type's rule; without one "cautious", no
    // confirmation and no message.
    static AssistantProposedOperation buildOperation(const QString &label, const QString &previewText,
                                                     const QString &type, const Json &payload = Json::object());
};

} // namespace pagora
