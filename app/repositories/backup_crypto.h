#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

struct evp_cipher_ctx_st;

namespace pagora {

// The full backup's encryption: AES-256 in CBC mode with PKCS#7 padding, keyed by the SHA-256 of the
// password's UTF-8 bytes, with a fresh random IV for every encrypted item. The binary form of an item
// is its 16 IV bytes followed by the ciphertext; the text form is that binary form in standard
// Base64 with padding.
class BackupCrypto {
public:
    static constexpr qsizetype kIvSize = 16;
    static constexpr qsizetype kBlockSize = 16;
    // Stored encrypted in "check.bin"; a password that decrypts it to this text is the right one.
    static constexpr const char *kPasswordCheckMarker = "PgbCheck#3";
    // A marker of any ten bytes proves the password (other writers may choose their own).
    static constexpr qsizetype kPasswordCheckMarkerSize = 10;
    // The text every failure to decrypt is reported with.
    static constexpr const char *kInvalidPassword = "INVALID_PASSWORD";

    // The 32-byte key.
    static QByteArray deriveKey(const QString &password);
    static QString encryptString(const QString &text, const QString &password);
    static QByteArray encryptBytes(const QByteArray &bytes, const QString &password);
    // The inverses; anything that does not decrypt (not Base64, too short, bad padding) throws
    // "INVALID_PASSWORD". Decrypted text is read as UTF-8 with malformed sequences replaced.
    static QString decryptString(const QString &text, const QString &password);
    static QByteArray decryptBytes(const QByteArray &bytes, const QString &password);
    // The plaintext bytes of a text form.
    static QByteArray decryptTextForm(const QByteArray &text, const QString &password);

    // The size of the binary form of `plainSize` bytes: the IV plus the padded ciphertext.
    static constexpr int64_t encryptedSize(int64_t plainSize) {
        return kIvSize + kBlockSize * (plainSize / kBlockSize + 1);
    }
};

// Encrypts a stream piece by piece into the binary form, so a large file never has to be held whole.
class BackupEncryptor {
public:
    // Draws a fresh IV from the system's secure random source.
    explicit BackupEncryptor(const QByteArray &key);
    ~BackupEncryptor();
    BackupEncryptor(const BackupEncryptor &) = delete;
    BackupEncryptor &operator=(const BackupEncryptor &) = delete;

    // Appends to `out` what the input so far yields (the IV first). Throws AppException on failure.
    void update(const char *data, qsizetype size, QByteArray &out);
    // Appends the last, padded block.
    void finish(QByteArray &out);

private:
    evp_cipher_ctx_st *_ctx = nullptr;
    QByteArray _iv;
    bool _ivWritten = false;
};

// The inverse of BackupEncryptor: takes the binary form piece by piece. Every failure throws
// "INVALID_PASSWORD".
class BackupDecryptor {
public:
    explicit BackupDecryptor(const QByteArray &key);
    ~BackupDecryptor();
    BackupDecryptor(const BackupDecryptor &) = delete;
    BackupDecryptor &operator=(const BackupDecryptor &) = delete;

    void update(const char *data, qsizetype size, QByteArray &out);
    // Checks and strips the padding; an input too short to hold an IV and one block fails here.
    void finish(QByteArray &out);

private:
    evp_cipher_ctx_st *_ctx = nullptr;
    QByteArray _key;
    QByteArray _iv;
    bool _started = false;
    int64_t _cipherBytes = 0;
};

// The text form piece by piece: the binary form of BackupEncryptor, written out as Base64 as it grows.
class BackupTextEncoder {
public:
    explicit BackupTextEncoder(const QByteArray &key) : _encryptor(key) {}

    void update(const char *data, qsizetype size, QByteArray &out);
    void finish(QByteArray &out);

private:
    BackupEncryptor _encryptor;
    // Encrypted bytes not yet written: Base64 takes them three at a time.
    QByteArray _pending;
};

// The inverse of BackupTextEncoder. Every failure (a character outside Base64, padding before the
// end, a wrong key) throws "INVALID_PASSWORD".
class BackupTextDecoder {
public:
    explicit BackupTextDecoder(const QByteArray &key) : _decryptor(key) {}

    void update(const char *data, qsizetype size, QByteArray &out);
    void finish(QByteArray &out);

private:
    void decode(const QByteArray &text, QByteArray &out);

    BackupDecryptor _decryptor;
    // Base64 characters not yet decoded: they are taken four at a time.
    QByteArray _pending;
    bool _padded = false;
};

} // namespace pagora
