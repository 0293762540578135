#pragma once

#include "core/notifier.h"
#include "models/mippo_model_profile.h"
#include "assistant/sources/mippo_model_store.h"
#include "assistant/sources/native_llm_repository.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace pagora {

struct MippoModelState {
    enum class Status { loading, failed, present };
    Status status = Status::loading;
    // Present only with Status::present.
    std::optional<MippoModelConfigState> config;
    // The failure's text with Status::failed.
    QString error;

    bool operator==(const MippoModelState &) const = default;
};

// The user's model configuration as the screens see it. Every write waits for the store and makes
// the configuration the store saved the present state; a failed write leaves the state as it was and
// its error reaches the caller.
class MippoModelNotifier : public Notifier<MippoModelState> {
public:
    // Builds at once: the stored configuration, or failed when it cannot be read.
    MippoModelNotifier(MippoModelStore &store, NativeLlmRepository &repository);

    MippoModelConfigState build();

    QCoro::Task<MippoModelConfigState> saveProfile(MippoModelProfile profile, std::optional<QString> apiKey);
    QCoro::Task<MippoModelConfigState> deleteProfile(QString id);
    QCoro::Task<MippoModelConfigState> setDefaultProfile(QString id);
    QCoro::Task<MippoModelConfigState> setCustomModelEnabled(bool enabled);

    // One request to the profile's service with that key; the state does not change.
    QCoro::Task<NativeLlmConnectionResult> testProfile(MippoModelProfile profile, QString apiKey);

private:
    MippoModelConfigState _present(MippoModelConfigState config);

    MippoModelStore &_store;
    NativeLlmRepository &_repository;
};

} // namespace pagora
