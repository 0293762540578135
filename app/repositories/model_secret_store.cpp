/*
 * Reads, writes and removes model credentials in the secure store through coroutines. Each
 * operation builds its entry name with one of the two static functions, so a value is found again
 * only while those names stay the same.
 */
#include "repositories/model_secret_store.h"

namespace pagora {

// Keeps a reference without owning it, so the secure store must outlive this object.
ModelSecretStore::ModelSecretStore(SecureStore &secureStore)
    : _secureStore(secureStore) {}

QString ModelSecretStore::apiKeyEntry(const QString &keyRef) {
    return QStringLiteral("mippo_model_api_key_") + keyRef;
}

QString ModelSecretStore::headerEntry(const QString &keyRef, const QString &headerName) {
    // The header name is trimmed and lower-cased, the key reference is used as given: "p1" with "
    // X-Api-Key " gives "mippo_model_header_p1_x-api-key".
    return QStringLiteral("mippo_model_header_") + keyRef + u'_' + headerName.trimmed().toLower();
}

// Arguments are taken by value so that they live in the coroutine frame and stay valid while it is
// suspended.
QCoro::Task<std::optional<QString>> ModelSecretStore::readApiKey(QString keyRef) {
    co_return co_await _secureStore.read(apiKeyEntry(keyRef));
}

// The value comes before the reference here, but the secure store takes the entry name first. Both
// are QString, so swapped arguments would still compile.
QCoro::Task<> ModelSecretStore::saveApiKey(QString apiKey, QString keyRef) {
    co_await _secureStore.write(apiKeyEntry(keyRef), apiKey);
}

QCoro::Task<> ModelSecretStore::deleteApiKey(QString keyRef) {
    co_await _secureStore.remove(apiKeyEntry(keyRef));
}

QCoro::Task<std::optional<QString>> ModelSecretStore::readHeaderValue(QString keyRef, QString headerName) {
    co_return co_await _secureStore.read(headerEntry(keyRef, headerName));
}

QCoro::Task<> ModelSecretStore::saveHeaderValue(QString value, QString keyRef, QString headerName) {
    co_await _secureStore.write(headerEntry(keyRef, headerName), value);
}

QCoro::Task<> ModelSecretStore::deleteHeaderValue(QString keyRef, QString headerName) {
    co_await _secureStore.remove(headerEntry(keyRef, headerName));
}

} // namespace pagora
