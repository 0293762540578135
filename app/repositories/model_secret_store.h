#pragma once

#include "core/secure_store.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace pagora {

// The model profiles' credentials in the secure store: one API key per key reference, and the values
// of credential headers ("mippo_model_header_" + key reference + "_" + lower-case header name).
// Holds nothing itself; failures of the secure store reach the caller.
class ModelSecretStore {
public:
    explicit ModelSecretStore(SecureStore &secureStore);

    QCoro::Task<std::optional<QString>> readApiKey(QString keyRef);
    QCoro::Task<> saveApiKey(QString apiKey, QString keyRef);
    QCoro::Task<> deleteApiKey(QString keyRef);

    QCoro::Task<std::optional<QString>> readHeaderValue(QString keyRef, QString headerName);
    QCoro::Task<> saveHeaderValue(QString value, QString keyRef, QString headerName);
    QCoro::Task<> deleteHeaderValue(QString keyRef, QString headerName);

    static QString apiKeyEntry(const QString &keyRef);
    static QString headerEntry(const QString &keyRef, const QString &headerName);

private:
    SecureStore &_secureStore;
};

} // namespace pagora
