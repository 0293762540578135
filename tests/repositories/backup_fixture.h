#pragma once

#include "core/json.h"
#include "core/paths.h"
#include "repositories/backup_archive.h"
#include "store_fixture.h"
#include "support/await.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <map>
#include <optional>
#include <utility>
#include <vector>
#include <zip.h>

namespace pagora::test {

// An archive entry as Python's zipfile lists it.
struct ZipEntry {
    QString name;
    int compressType = -1;
    int64_t fileSize = -1;
};

// A store over a fresh library, with helpers to fill it, to run the backup and to look into archives
// with tools of their own (Python's zipfile, the openssl command line, libzip directly).
class BackupTest : public StoreTest {
protected:
    using Entries = std::vector<std::pair<QString, QByteArray>>;

    static QString libraryDir() { return documentsDirectory() + QStringLiteral("/solvane_library"); }

    static void writeAt(const QString &path, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(bytes);
    }
    static QByteArray readAt(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Writes a file into the library folder and returns its stored path.
    static QString libraryFile(const QString &name, const QByteArray &bytes) {
        writeAt(libraryDir() + '/' + name, bytes);
        return name;
    }
    static QString coverFile(const QString &name, const QByteArray &bytes) {
        writeAt(documentsDirectory() + QStringLiteral("/covers/") + name, bytes);
        return QStringLiteral("covers/") + name;
    }
    // Bytes that differ from file to file.
    static QByteArray content(const QString &seed, int size) {
        QByteArray bytes;
        while (bytes.size() < size) {
            bytes += QCryptographicHash::hash(seed.toUtf8() + QByteArray::number(bytes.size()),
                                              QCryptographicHash::Sha256);
        }
        bytes.truncate(size);
        return bytes;
    }

    Book addBook(const QString &title, const QString &filePath, const std::vector<Tag> &tags = {}) {
        Book book = newBook(title);
        book.filePath = filePath;
        store->saveBook(book);
        if (!tags.empty()) {
            store->updateBookTags(book, tags);
        }
        return book;
    }

    QString exportBackup(const std::optional<QString> &password = std::nullopt) {
        return await(store->exportData(password));
    }
    // Exports and moves the archive aside, so that a second export in the same second keeps it.
    QString exportAside(const QString &name, const std::optional<QString> &password = std::nullopt) {
        const QString target = root() + '/' + name;
        EXPECT_TRUE(QFile::rename(exportBackup(password), target));
        return target;
    }
    void restore(const QString &path, const std::optional<QString> &password = std::nullopt) {
        await(store->importData(path, password));
    }
    // The text of the restore's failure ("" when it succeeded).
    QString restoreError(const QString &path, const std::optional<QString> &password = std::nullopt) {
        try {
            restore(path, password);
        } catch (const std::exception &e) {
            return errorText(e);
        }
        return {};
    }

    // Replaces the library by an empty one (the temporary directory, with any backup, stays).
    void freshLibrary() {
        store.reset();
        QDir(documentsDirectory()).removeRecursively();
        store = std::make_unique<LocalDataRepository>();
        store->init();
    }

    // Every file and folder of the documents directory with its bytes; the database's shared-memory
    // index is left out (readers touch it).
    static std::map<QString, QByteArray> snapshotDocuments() {
        std::map<QString, QByteArray> files;
        const QString base = documentsDirectory();
        QDirIterator it(base, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(QStringLiteral("-shm"))) {
                continue;
            }
            files[path.mid(base.size())] = it.fileInfo().isDir() ? QByteArray("<dir>") : readAt(path);
        }
        return files;
    }

    // --- archives, seen by independent tools

    static QByteArray runTool(const QString &program, const QStringList &arguments,
                              const QByteArray &input = {}) {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForStarted()) {
            ADD_FAILURE() << "cannot start " << program.toStdString();
            return {};
        }
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(60000);
        EXPECT_EQ(process.exitCode(), 0)
            << program.toStdString() << ": " << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput();
    }

    // The archive's entries as Python's zipfile lists them.
    static std::vector<ZipEntry> pythonList(const QString &archive) {
        const QByteArray out =
            runTool(QStringLiteral(PAGORA_PYTHON3),
                    {QStringLiteral("-c"),
                     QStringLiteral("import json, sys, zipfile\n"
                                    "z = zipfile.ZipFile(sys.argv[1])\n"
                                    "print(json.dumps([[i.filename, i.compress_type, i.file_size]"
                                    " for i in z.infolist()]))\n"),
                     archive});
        std::vector<ZipEntry> entries;
        for (const Json &item : json::parse(out)) {
            entries.push_back({json::toQString(item[0]), item[1].get<int>(), item[2].get<int64_t>()});
        }
        return entries;
    }
    static QByteArray pythonRead(const QString &archive, const QString &name) {
        return runTool(
            QStringLiteral(PAGORA_PYTHON3),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, zipfile\n"
                            "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))\n"),
             archive, name});
    }
    // Decrypts the binary form with the openssl command line: key and IV given in hexadecimal.
    static QByteArray opensslDecrypt(const QByteArray &binary, const QString &password) {
        const QByteArray key = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256);
        return runTool(QStringLiteral(PAGORA_OPENSSL),
                       {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"),
                        QStringLiteral("-K"), QString::fromLatin1(key.toHex()), QStringLiteral("-iv"),
                        QString::fromLatin1(binary.left(16).toHex())},
                       binary.mid(16));
    }

    static Json plainDocument(const QString &archive) {
        return json::parse(pythonRead(archive, "data.json"));
    }

    // Every entry of an archive, in order (read with the backup's own reader).
    static Entries readEntries(const QString &archive) {
        Entries entries;
        BackupArchiveReader reader(archive);
        for (const auto &entry : reader.entries()) {
            entries.emplace_back(entry.name, reader.readAll(entry));
        }
        return entries;
    }
    // Writes an archive of the given entries with libzip, deflated.
    static void writeZip(const QString &path, const Entries &entries) {
        int code = 0;
        zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        ASSERT_NE(archive, nullptr);
        for (const auto &[name, bytes] : entries) {
            zip_source_t *source =
                zip_source_buffer(archive, bytes.constData(), zip_uint64_t(bytes.size()), 0);
            const zip_int64_t index =
                zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
            ASSERT_GE(index, 0) << name.toStdString() << ": " << zip_strerror(archive);
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0);
        }
        ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
    }
    static Entries withDocument(Entries entries, const Json &document) {
        for (auto &[name, bytes] : entries) {
            if (name == QLatin1String("data.json")) {
                bytes = json::dump(document);
            }
        }
        return entries;
    }
};

} // namespace pagora::test
