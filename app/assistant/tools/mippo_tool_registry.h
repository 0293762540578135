#pragma once

#include "core/json.h"

#include <QString>
#include <optional>
#include <vector>

namespace pagora {

// A query tool runs at once and reads the library; an action tool changes the app and waits for the
// user's approval.
enum class AppToolType { query, action };

// A function the model may call.
struct AppTool {
    QString name;
    // Sent to the model (Chinese).
    QString description;
    // A JSON schema object: "type", "properties", "required".
    Json parameters;
    AppToolType type;

    // {"type": "function", "function": {"name", "description", "parameters"}}.
    Json toOpenAiFunction() const;
};

// The sixteen tools offered to the model, in the order offered.
class MippoToolRegistry {
public:
    static const std::vector<AppTool> &tools();
    // The first tool with exactly that name.
    static std::optional<AppTool> find(const QString &name);
    // Every tool as toOpenAiFunction(), in registry order.
    static Json toOpenAiTools();
};

} // namespace pagora
