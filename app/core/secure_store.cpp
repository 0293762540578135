/*
 * Implements the secret store twice, over the desktop keyring and over a plain hash. Each keyring
 * method builds one job, sets its key, awaits it through a shared helper and only then reads the
 * job's error code, which decides between a normal return and an AppException. The in-memory
 * methods finish without suspending.
 */
#include "core/secure_store.h"

#include "core/app_exception.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace pagora {
namespace {

template <class JobT> QCoro::Task<> runJob(JobT *job) {
    // The caller's unique_ptr owns the job and reads its error and text after it has finished, so
    // the job must not delete itself.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service) : _service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    std::unique_ptr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(_service));
    job->setKey(key);
    co_await runJob(job.get());
    // Absence is tested before the general check, because EntryNotFound also differs from NoError
    // and would otherwise throw.
    if (job->error() == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    if (job->error() != QKeychain::NoError) {
        throw AppException(QStringLiteral("Secure store read failed: ") + job->errorString());
    }
    co_return job->textData();
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value) {
    std::unique_ptr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(_service));
    job->setKey(key);
    job->setTextData(value);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError) {
        throw AppException(QStringLiteral("Secure store write failed: ") + job->errorString());
    }
}

QCoro::Task<> KeychainSecureStore::remove(QString key) {
    std::unique_ptr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(_service));
    job->setKey(key);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        throw AppException(QStringLiteral("Secure store delete failed: ") + job->errorString());
    }
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key) {
    if (!_values.contains(key)) {
        co_return std::nullopt;
    }
    co_return _values.value(key);
}

QCoro::Task<> MemorySecureStore::write(QString key, QString value) {
    _values.insert(key, value);
    co_return;
}

QCoro::Task<> MemorySecureStore::remove(QString key) {
    _values.remove(key);
    co_return;
}

} // namespace pagora
