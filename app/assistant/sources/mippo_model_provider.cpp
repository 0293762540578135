/*
 * Keeps a published state in step with the stored model configuration. Changes go to the store
 * first, and _present() then publishes the configuration the store returned and passes it back to
 * the caller. If the store throws, _present() is not reached, so the previous state stays and the
 * caller gets the exception.
 */
#include "assistant/sources/mippo_model_provider.h"

#include "core/app_exception.h"

namespace pagora {

MippoModelNotifier::MippoModelNotifier(MippoModelStore &store, NativeLlmRepository &repository)
    : _store(store), _repository(repository) {
    // A failed load does not stop construction: the object starts in the failed state, with no
    // configuration and the error text. A later direct call to build() has no such handler and
    // throws to its caller.
    try {
        build();
    } catch (const std::exception &e) {
        setState(MippoModelState{MippoModelState::Status::failed, std::nullopt, errorText(e)});
    }
}

MippoModelConfigState MippoModelNotifier::build() {
    return _present(_store.load());
}

MippoModelConfigState MippoModelNotifier::_present(MippoModelConfigState config) {
    // The empty error text replaces that of an earlier failure, so a successful change also leads
    // out of the failed state.
    setState(MippoModelState{MippoModelState::Status::present, config, QString()});
    return config;
}

// Arguments are named before each wait: GCC 12 can destroy a temporary inside co_await twice.
QCoro::Task<MippoModelConfigState> MippoModelNotifier::saveProfile(MippoModelProfile profile,
                                                                   std::optional<QString> apiKey) {
    MippoModelConfigState saved = co_await _store.upsertProfile(profile, apiKey);
    co_return _present(saved);
}

QCoro::Task<MippoModelConfigState> MippoModelNotifier::deleteProfile(QString id) {
    MippoModelConfigState saved = co_await _store.deleteProfile(id);
    co_return _present(saved);
}

QCoro::Task<MippoModelConfigState> MippoModelNotifier::setDefaultProfile(QString id) {
    MippoModelConfigState saved = co_await _store.setDefaultProfile(id);
    co_return _present(saved);
}

QCoro::Task<MippoModelConfigState> MippoModelNotifier::setCustomModelEnabled(bool enabled) {
    MippoModelConfigState saved = co_await _store.setCustomModelEnabled(enabled);
    co_return _present(saved);
}

// Works on the profile and key passed in, so values can be tried before they are saved. Neither
// the store nor the published state is touched here.
QCoro::Task<NativeLlmConnectionResult> MippoModelNotifier::testProfile(MippoModelProfile profile, QString apiKey) {
    co_return co_await _repository.testProfile(profile, apiKey);
}

} // namespace pagora
