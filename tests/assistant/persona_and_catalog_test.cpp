/*
 * Checks two fixed catalogues: the personas a user can choose and the rules for operations the
 * assistant may propose. A persona notifier resolves the stored id when it is created and writes a
 * resolved id back on selection, falling back to the default for ids it does not know. The
 * operation catalogue supplies risk, confirmation and message for a type, while label, preview and
 * payload come from the caller.
 */
#include "core/preferences.h"
#include "assistant/actions/assistant_action_catalog.h"
#include "assistant/mippo_persona.h"
#include "utils/logger.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

TEST(MippoPersonaTest, StoredIdsResolveExactlyAndSelectionStoresTheResolvedId) {
    ASSERT_EQ(MippoPersonaCatalog::all().size(), 3u);
    // Ids are matched exactly: a missing id, an empty one and one in different case all lead to
    // the warm companion.
    const struct {
        std::optional<QString> stored;
        const char *persona;
    } cases[] = {
        {std::nullopt, "warm_companion"},
        {QString(), "warm_companion"},
        {QStringLiteral("Study_Coach"), "warm_companion"},
        {QStringLiteral("study_coach"), "study_coach"},
        {QStringLiteral("calm_reliable"), "calm_reliable"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("<none>")).toStdString());
        MemoryPreferences preferences;
        // Writes only when the row has a value, which keeps a missing key apart from a key with an
        // empty string.
        if (c.stored) {
            preferences.setString(QStringLiteral("mippo_persona_id"), *c.stored);
        }
        // Created after the preference is set, because the state is checked straight after
        // construction with no further call.
        MippoPersonaNotifier notifier(preferences);
        EXPECT_EQ(notifier.state().status, MippoPersonaState::Status::present);
        EXPECT_EQ(notifier.state().persona->id, QString::fromUtf8(c.persona));
        EXPECT_EQ(preferences.getString(QStringLiteral("mippo_persona_id")), c.stored); // unchanged by reading
    }

    Logger::resetForTesting();
    MemoryPreferences preferences;
    MippoPersonaNotifier notifier(preferences);
    // Both selections use the same notifier. When "nobody" is chosen the current persona is
    // calm_reliable, so the result shows a return to the default and not to the previous choice.
    // The resolved id is stored, never the unknown one.
    for (const auto &[chosen, stored] : {std::pair{"calm_reliable", "calm_reliable"}, std::pair{"nobody", "warm_companion"}}) {
        notifier.selectPersona(QString::fromUtf8(chosen));
        EXPECT_EQ(preferences.getString(QStringLiteral("mippo_persona_id")), QString::fromUtf8(stored));
        EXPECT_EQ(notifier.state().persona->id, QString::fromUtf8(stored));
        // The newest log line stands first: on the second pass the line of the first selection is
        // still there but must not be at the front.
        EXPECT_TRUE(Logger::sessionLogs().front().endsWith(QStringLiteral("[Mippo][Persona] Switched persona: id=") +
                                                           QString::fromUtf8(stored)));
    }
    const MippoPersonaProfile coach = MippoPersonaCatalog::resolveById(QStringLiteral("study_coach"));
    EXPECT_EQ(coach.name, QStringLiteral("学习教练"));
    EXPECT_EQ(coach.description, QStringLiteral("更强调目标推进，会主动提醒你先做最关键的一步。"));
}

TEST(AssistantActionCatalogTest, OperationsTakeTheirRulesFromTheCatalogue) {
    // Risk and confirmation are independent: create_tag and draft_feedback are both cautious, yet
    // only the first asks. A type without an entry gets cautious, no confirmation and an empty
    // message.
    const struct {
        const char *type;
        const char *risk;
        bool confirm;
        const char *message;
    } cases[] = {
        {"open_book", "safe", false, ""},
        {"create_tag", "cautious", true, "将创建一个新的标签。"},
        {"draft_feedback", "cautious", false, ""},
        {"open_auto_scan_settings", "safe", false, ""},
        {"delete_book", "dangerous", true, "这是删除操作，需要你再次确认具体要删除的书籍。"},
        {"delete_note", "dangerous", true, "这是删除操作，需要你再次确认具体要删除的笔记。"},
        {"set_book_tags", "cautious", false, ""}, // no entry
        {"unknown", "cautious", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        const QString type = QString::fromUtf8(c.type);
        // These two types have no rule but still build an operation, so the fallback values in the
        // table do not come from a catalogue entry.
        const bool listed = QByteArray(c.type) != "set_book_tags" && QByteArray(c.type) != "unknown";
        EXPECT_EQ(AssistantActionCatalog::ruleFor(type).has_value(), listed);
        const AssistantProposedOperation operation =
            AssistantActionCatalog::buildOperation(QStringLiteral("标签"), QStringLiteral("预览"), type, Json{{"name", "x"}});
        EXPECT_EQ(operation.type, type);
        EXPECT_EQ(operation.label, QStringLiteral("标签"));
        EXPECT_EQ(operation.previewText, QStringLiteral("预览"));
        EXPECT_EQ(operation.riskLevel, QString::fromUtf8(c.risk));
        EXPECT_EQ(operation.requiresConfirmation, c.confirm);
        EXPECT_EQ(operation.confirmationMessage, QString::fromUtf8(c.message));
        // The payload must pass through unchanged, as label and preview do.
        EXPECT_EQ(operation.payload, (Json{{"name", "x"}}));
    }
}

} // namespace
} // namespace pagora
