/*
 * Turns plain bytes into encrypted ones and back with OpenSSL's EVP calls, appending results to a
 * buffer the caller passes in. The one-shot helpers derive the key, then run a whole value through
 * the same streaming objects that handle large inputs. A stream takes its update calls in order
 * and then one finish, which releases the bytes the cipher still holds back. The text variants
 * wrap the binary ones and carry over the few bytes that do not yet fill a Base64 group.
 */
#include "repositories/backup_crypto.h"

#include "core/app_exception.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <openssl/evp.h>

namespace pagora {
namespace {

[[noreturn]] void invalidPassword() {
    throw AppException(QString::fromLatin1(BackupCrypto::kInvalidPassword));
}

EVP_CIPHER_CTX *newContext() {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx) {
        throw AppException(QStringLiteral("Cannot create a cipher context"));
    }
    return ctx;
}

unsigned char *bytes(QByteArray &array) {
    return reinterpret_cast<unsigned char *>(array.data());
}

const unsigned char *bytes(const char *data) {
    return reinterpret_cast<const unsigned char *>(data);
}

// EVP takes int lengths; feed large inputs in pieces.
constexpr qsizetype kMaxPiece = 1 << 30;

} // namespace

QByteArray BackupCrypto::deriveKey(const QString &password) {
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256);
}

QByteArray BackupCrypto::encryptBytes(const QByteArray &plain, const QString &password) {
    BackupEncryptor encryptor(deriveKey(password));
    QByteArray out;
    // Room for the whole result up front: 10 plain bytes need 16 + 16 * (0 + 1) = 32, and 16 need
    // 48, as a full last block still gains a block of padding.
    out.reserve(qsizetype(encryptedSize(plain.size())));
    encryptor.update(plain.constData(), plain.size(), out);
    encryptor.finish(out);
    return out;
}

QString BackupCrypto::encryptString(const QString &text, const QString &password) {
    return QString::fromLatin1(encryptBytes(text.toUtf8(), password).toBase64());
}

QByteArray BackupCrypto::decryptBytes(const QByteArray &encrypted, const QString &password) {
    BackupDecryptor decryptor(deriveKey(password));
    QByteArray out;
    out.reserve(encrypted.size());
    decryptor.update(encrypted.constData(), encrypted.size(), out);
    decryptor.finish(out);
    return out;
}

QByteArray BackupCrypto::decryptTextForm(const QByteArray &text, const QString &password) {
    BackupTextDecoder decoder(deriveKey(password));
    QByteArray out;
    decoder.update(text.constData(), text.size(), out);
    decoder.finish(out);
    return out;
}

QString BackupCrypto::decryptString(const QString &text, const QString &password) {
    // A character outside ASCII is no Base64 character in its UTF-8 form either.
    return QString::fromUtf8(decryptTextForm(text.toUtf8(), password));
}

// --- BackupEncryptor

BackupEncryptor::BackupEncryptor(const QByteArray &key)
    : _ctx(newContext()), _iv(BackupCrypto::kIvSize, '\0') {
    // Filled as four 32-bit words, which cover the 16 bytes exactly.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(_iv.data()),
                                          qsizetype(BackupCrypto::kIvSize / sizeof(quint32)));
    if (key.size() != 32 ||
        EVP_EncryptInit_ex(_ctx, EVP_aes_256_cbc(), nullptr, bytes(key.constData()), bytes(_iv)) != 1) {
        // The destructor does not run for an object whose constructor throws, so the context is
        // freed here.
        EVP_CIPHER_CTX_free(_ctx);
        throw AppException(QStringLiteral("Cannot start the encryption"));
    }
}

BackupEncryptor::~BackupEncryptor() {
    EVP_CIPHER_CTX_free(_ctx);
}

void BackupEncryptor::update(const char *data, qsizetype size, QByteArray &out) {
    // Runs even for a size of 0; finish relies on that to put the IV out when there was no input.
    if (!_ivWritten) {
        out.append(_iv);
        _ivWritten = true;
    }
    while (size > 0) {
        const qsizetype piece = std::min(size, kMaxPiece);
        const qsizetype at = out.size();
        // The cipher may add up to a block held from earlier calls, so the buffer grows by one
        // more block and is then cut to what was written. After the IV, 20 bytes yield 16 and
        // leave 4 inside; 12 more yield the next 16.
        out.resize(at + piece + BackupCrypto::kBlockSize);
        int written = 0;
        if (EVP_EncryptUpdate(_ctx, bytes(out) + at, &written, bytes(data), int(piece)) != 1) {
            throw AppException(QStringLiteral("Encryption failed"));
        }
        out.resize(at + written);
        data += piece;
        size -= piece;
    }
}

void BackupEncryptor::finish(QByteArray &out) {
    update(nullptr, 0, out);
    const qsizetype at = out.size();
    out.resize(at + BackupCrypto::kBlockSize);
    int written = 0;
    if (EVP_EncryptFinal_ex(_ctx, bytes(out) + at, &written) != 1) {
        throw AppException(QStringLiteral("Encryption failed"));
    }
    out.resize(at + written);
}

// --- BackupDecryptor

BackupDecryptor::BackupDecryptor(const QByteArray &key) : _ctx(newContext()), _key(key) {}

BackupDecryptor::~BackupDecryptor() {
    EVP_CIPHER_CTX_free(_ctx);
}

void BackupDecryptor::update(const char *data, qsizetype size, QByteArray &out) {
    if (!_started) {
        // The IV may arrive split over calls: with pieces of 10 and 10 bytes, the second gives 6
        // to the IV and its other 4 go to the cipher.
        const qsizetype take = std::min(size, BackupCrypto::kIvSize - _iv.size());
        _iv.append(data, take);
        data += take;
        size -= take;
        if (_iv.size() < BackupCrypto::kIvSize) {
            return;
        }
        if (_key.size() != 32 ||
            EVP_DecryptInit_ex(_ctx, EVP_aes_256_cbc(), nullptr, bytes(_key.constData()), bytes(_iv)) != 1) {
            invalidPassword();
        }
        _started = true;
    }
    while (size > 0) {
        const qsizetype piece = std::min(size, kMaxPiece);
        const qsizetype at = out.size();
        out.resize(at + piece + BackupCrypto::kBlockSize);
        int written = 0;
        if (EVP_DecryptUpdate(_ctx, bytes(out) + at, &written, bytes(data), int(piece)) != 1) {
            invalidPassword();
        }
        out.resize(at + written);
        // Counts ciphertext without the IV, for the length check in finish.
        _cipherBytes += piece;
        data += piece;
        size -= piece;
    }
}

void BackupDecryptor::finish(QByteArray &out) {
    // Padded ciphertext is at least one block and a whole number of blocks. An input that ended
    // within the IV leaves _started false.
    if (!_started || _cipherBytes == 0 || _cipherBytes % BackupCrypto::kBlockSize != 0) {
        invalidPassword();
    }
    const qsizetype at = out.size();
    out.resize(at + BackupCrypto::kBlockSize);
    int written = 0;
    // The padding is checked only here, after earlier updates have already appended plaintext to
    // `out`, so that output counts only once this call succeeds.
    if (EVP_DecryptFinal_ex(_ctx, bytes(out) + at, &written) != 1) {
        invalidPassword();
    }
    out.resize(at + written);
}

// --- BackupTextEncoder

void BackupTextEncoder::update(const char *data, qsizetype size, QByteArray &out) {
    _encryptor.update(data, size, _pending);
    // Three bytes make four characters without padding, so the pieces join into one valid text. A
    // first call with 10 plain bytes leaves the 16 IV bytes here: 15 become 20 characters and 1
    // waits.
    const qsizetype whole = _pending.size() - _pending.size() % 3;
    out.append(_pending.first(whole).toBase64());
    _pending.remove(0, whole);
}

void BackupTextEncoder::finish(QByteArray &out) {
    _encryptor.finish(_pending);
    // The last one or two bytes may need "=", which can stand only at the end of the text.
    out.append(_pending.toBase64());
    _pending.clear();
}

// --- BackupTextDecoder

void BackupTextDecoder::decode(const QByteArray &text, QByteArray &out) {
    // Must precede the padding test: after a padded last group, finish still calls this with
    // nothing pending.
    if (text.isEmpty()) {
        return;
    }
    // Padding ends the text: nothing may follow a group that holds it.
    if (_padded) {
        invalidPassword();
    }
    _padded = text.contains('=');
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        invalidPassword();
    }
    _decryptor.update(decoded.decoded.constData(), decoded.decoded.size(), out);
}

void BackupTextDecoder::update(const char *data, qsizetype size, QByteArray &out) {
    _pending.append(data, size);
    // Decodes whole groups of four characters; of 10 characters, 8 are decoded and 2 wait for the
    // next call.
    const qsizetype whole = _pending.size() - _pending.size() % 4;
    decode(_pending.first(whole), out);
    _pending.remove(0, whole);
}

void BackupTextDecoder::finish(QByteArray &out) {
    decode(_pending, out);
    _pending.clear();
    _decryptor.finish(out);
}

} // namespace pagora
