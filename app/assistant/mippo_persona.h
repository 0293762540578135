#pragma once

#include "core/notifier.h"
#include "core/preferences.h"

#include <QString>
#include <optional>
#include <vector>

namespace pagora {

// A role in which the assistant talks to the user. Only `id` shapes behaviour; the chooser shows
// `name` and `description`.
struct MippoPersonaProfile {
    QString id;
    QString name;
    QString description;
    QString lead;
    QString hint;

    bool operator==(const MippoPersonaProfile &) const = default;
};

// The three personas, in the order offered.
class MippoPersonaCatalog {
public:
    static constexpr const char *kPreferenceKey = "mippo_persona_id";

    static const std::vector<MippoPersonaProfile> &all();
    // "warm_companion".
    static const MippoPersonaProfile &defaultPersona();
    // The persona with exactly that id; the default one for none or an unknown id.
    static MippoPersonaProfile resolveById(const std::optional<QString> &id);
};

struct MippoPersonaState {
    enum class Status { loading, failed, present };
    Status status = Status::loading;
    // Present only with Status::present.
    std::optional<MippoPersonaProfile> persona;
    QString error;

    bool operator==(const MippoPersonaState &) const = default;
};

// The chosen persona, read from and stored in the preferences.
class MippoPersonaNotifier : public Notifier<MippoPersonaState> {
public:
    // Builds at once: present with the stored choice, or failed when the preferences cannot be read.
    explicit MippoPersonaNotifier(Preferences &preferences);

    MippoPersonaProfile build();
    // Stores the resolved id (an unknown id is stored as the default's), logs it and makes it the
    // state. A failed write leaves the state as it was.
    void selectPersona(const QString &id);

private:
    Preferences &_preferences;
};

} // namespace pagora
