/*
 * Holds the fixed table of personas and turns a stored or requested id into one of its entries, so
 * callers always get a usable persona. The notifier reads the stored id when it is constructed.
 * Later choices go through selectPersona, which resolves the id, writes the preference and only
 * then publishes the state.
 */
#include "assistant/mippo_persona.h"

#include "core/app_exception.h"
#include "utils/logger.h"

namespace pagora {

const std::vector<MippoPersonaProfile> &MippoPersonaCatalog::all() {
    // Built on the first call and kept until the program ends, so references into it stay valid.
    // The first entry doubles as the default, so reordering the table changes what a missing or
    // unknown id resolves to.
    static const std::vector<MippoPersonaProfile> personas{
        {QStringLiteral("warm_companion"), QStringLiteral("温和陪伴"),
         QStringLiteral("更柔和地陪你推进阅读和复习，适合长期学习节奏。"), QStringLiteral("我会先陪你把当前节奏稳住"),
         QStringLiteral("适合先继续阅读、回顾笔记，再慢慢攻克卡点。")},
        {QStringLiteral("calm_reliable"), QStringLiteral("冷静可靠"),
         QStringLiteral("更克制清晰，优先给出稳定判断和明确下一步。"), QStringLiteral("我会先把当前信息整理清楚"),
         QStringLiteral("适合先看清当前书、笔记和问题，再做精确动作。")},
        {QStringLiteral("study_coach"), QStringLiteral("学习教练"),
         QStringLiteral("更强调目标推进，会主动提醒你先做最关键的一步。"),
         QStringLiteral("我会先帮你把下一步任务压缩出来"), QStringLiteral("适合优先推进任务、解决卡点和保持复习节奏。")},
    };
    return personas;
}

const MippoPersonaProfile &MippoPersonaCatalog::defaultPersona() {
    return all().front();
}

MippoPersonaProfile MippoPersonaCatalog::resolveById(const std::optional<QString> &id) {
    if (id) {
        for (const MippoPersonaProfile &persona : all()) {
            if (persona.id == *id) {
                return persona;
            }
        }
    }
    return defaultPersona();
}

MippoPersonaNotifier::MippoPersonaNotifier(Preferences &preferences) : _preferences(preferences) {
    try {
        setState({MippoPersonaState::Status::present, build(), {}});
    } catch (const std::exception &e) {
        // A read failure ends up in the state instead of leaving the constructor, so the object
        // exists either way.
        setState({MippoPersonaState::Status::failed, std::nullopt, errorText(e)});
    }
}

MippoPersonaProfile MippoPersonaNotifier::build() {
    return MippoPersonaCatalog::resolveById(_preferences.getString(QString::fromLatin1(MippoPersonaCatalog::kPreferenceKey)));
}

void MippoPersonaNotifier::selectPersona(const QString &id) {
    const MippoPersonaProfile persona = MippoPersonaCatalog::resolveById(id);
    _preferences.setString(QString::fromLatin1(MippoPersonaCatalog::kPreferenceKey), persona.id);
    Logger::log(QStringLiteral("[Mippo][Persona] Switched persona: id=") + persona.id);
    setState({MippoPersonaState::Status::present, persona, {}});
}

} // namespace pagora
