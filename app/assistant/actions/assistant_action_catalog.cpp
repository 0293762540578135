/*
 * Decides how risky an in-app operation of the assistant is and whether the user must confirm it,
 * from one fixed table of rules looked up by type name. buildOperation copies the matching rule's
 * risk, confirmation flag and message into a new proposed operation, so its callers don't supply
 * them. The executor reads the same table through ruleFor, both to admit a type and to demand
 * confirmation.
 */
#include "assistant/actions/assistant_action_catalog.h"

#include <vector>

namespace pagora {
namespace {

// Built on the first call and kept for the process. A type added here is also admitted by the
// executor's whitelist, so it needs its own branch in the executor's run, or it would end up there
// as a theme switch.
const std::vector<AssistantActionRule> &catalog() {
    static const std::vector<AssistantActionRule> rules{
        {QStringLiteral("open_book"), QStringLiteral("safe"), false, {}},
        {QStringLiteral("open_tab"), QStringLiteral("safe"), false, {}},
        {QStringLiteral("create_tag"), QStringLiteral("cautious"), true, QStringLiteral("将创建一个新的标签。")},
        {QStringLiteral("draft_note"), QStringLiteral("cautious"), false, {}},
        {QStringLiteral("open_feedback"), QStringLiteral("safe"), false, {}},
        {QStringLiteral("draft_feedback"), QStringLiteral("cautious"), false, {}},
        {QStringLiteral("switch_reader_mode"), QStringLiteral("cautious"), false, {}},
        {QStringLiteral("open_auto_scan_settings"), QStringLiteral("safe"), false, {}},
        {QStringLiteral("search_books"), QStringLiteral("safe"), false, {}},
        {QStringLiteral("search_notes"), QStringLiteral("safe"), false, {}},
        {QStringLiteral("switch_app_theme"), QStringLiteral("cautious"), false, {}},
        {QStringLiteral("delete_book"), QStringLiteral("dangerous"), true,
         QStringLiteral("这是删除操作，需要你再次确认具体要删除的书籍。")},
        {QStringLiteral("delete_note"), QStringLiteral("dangerous"), true,
         QStringLiteral("这是删除操作，需要你再次确认具体要删除的笔记。")},
    };
    return rules;
}

} // namespace

// Exact, case-sensitive match. The caller gets a copy of the rule, not a reference into the table.
std::optional<AssistantActionRule> AssistantActionCatalog::ruleFor(const QString &type) {
    for (const AssistantActionRule &rule : catalog()) {
        if (rule.type == type) {
            return rule;
        }
    }
    return std::nullopt;
}

AssistantProposedOperation AssistantActionCatalog::buildOperation(const QString &label, const QString &previewText,
                                                                  const QString &type, const Json &payload) {
    AssistantProposedOperation operation;
    operation.type = type;
    operation.label = label;
    operation.previewText = previewText;
    operation.payload = payload;
    if (const std::optional<AssistantActionRule> rule = ruleFor(type)) {
        operation.riskLevel = rule->riskLevel;
        operation.requiresConfirmation = rule->requiresConfirmation;
        operation.confirmationMessage = rule->confirmationMessage;
    } else {
        // For example, set_book_tags has no rule in the table, so it is built as "cautious" and
        // unconfirmed.
        operation.riskLevel = QStringLiteral("cautious");
        operation.requiresConfirmation = false;
        operation.confirmationMessage.clear();
    }
    return operation;
}

} // namespace pagora
