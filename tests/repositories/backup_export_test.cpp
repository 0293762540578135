/*
 * Fills a library, exports it and examines the resulting archive. The fixture's helpers create
 * books and files, exportBackup or exportAside writes the archive, and pythonList, pythonRead and
 * opensslDecrypt take it apart again. data.json holds the records and files/ the stored files; a
 * record leads to its file through the last part of its path. With a password the entries are
 * encrypted and check.bin is added. Several checks compare order and exact names, because the
 * layout is a format that other readers depend on.
 */
#include "backup_fixture.h"
#include "repositories/backup_crypto.h"

#include <QRegularExpression>
#include <gmock/gmock.h>
#include <sys/stat.h>

using namespace pagora;
using ::testing::ElementsAre;

namespace {

// Adds nothing to the shared fixture but gives these tests a suite name of their own.
class BackupExportTest : public test::BackupTest {};

// Lists the keys in the order in which the object holds them, so a comparison checks their order
// as well as their presence.
QStringList keys(const Json &object) {
    QStringList list;
    for (auto it = object.begin(); it != object.end(); ++it) {
        list << QString::fromStdString(it.key());
    }
    return list;
}

// Keeps the archive's order, which the ElementsAre checks rely on.
std::vector<QString> names(const std::vector<test::ZipEntry> &entries) {
    std::vector<QString> list;
    for (const auto &entry : entries) {
        list.push_back(entry.name);
    }
    return list;
}

} // namespace

TEST_F(BackupExportTest, EmptyLibraryGivesEmptyDocumentAndNoFiles) {
    const QString archive = exportBackup();
    // The pattern is anchored and allows no suffix after the 14 digits: the first export gets the
    // plain name.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^书帆-备份-\\d{14}\\.pgb$"))
                    .match(QFileInfo(archive).fileName())
                    .hasMatch())
        << archive.toStdString();
    EXPECT_EQ(QFileInfo(archive).absolutePath(), QDir(libraryTemporaryDirectory()).absolutePath());

    EXPECT_THAT(names(pythonList(archive)), ElementsAre("data.json"));
    const Json document = plainDocument(archive);
    EXPECT_EQ(keys(document), QStringList({"version", "exportedAt", "isEncrypted", "tags", "books", "notes",
                                           "readingAnnotations", "scanWatchFolders", "scanImportRecords",
                                           "mippoUserMemory"}));
    EXPECT_EQ(document["version"], 3);
    EXPECT_EQ(document["isEncrypted"], false);
    for (const char *list :
         {"tags", "books", "notes", "readingAnnotations", "scanWatchFolders", "scanImportRecords"}) {
        // An empty table is written as an empty list, neither left out nor null. The single memory
        // record has no such form and is null.
        EXPECT_EQ(document[list], Json::array()) << list;
    }
    EXPECT_TRUE(document["mippoUserMemory"].is_null());
}

TEST_F(BackupExportTest, WritesEveryRecordWithItsKeysInOrderAndEveryStoredFileOnce) {
    // The tag comes first because the book and the note refer to it by its id.
    const Tag tag = store->getOrCreateTag(QStringLiteral("科幻"));
    Book noFile = newBook(QStringLiteral("no file"));
    // A book with an empty path still gets its record, the first in the list, but adds no entry to
    // the archive.
    noFile.filePath = QStringLiteral("");
    store->saveBook(noFile);
    const QString cover = coverFile(QStringLiteral("封面.png"), content("cover", 300));
    // This file lies outside the library, so its book holds a full path; the export has to bring
    // its bytes along all the same.
    const QString outside = writeFile(QStringLiteral("elsewhere/c.pdf"), content("pdf", 500));
    Book a = addBook(QStringLiteral("A"), libraryFile(QStringLiteral("a.epub"), content("a", 1000)), {tag});
    a.coverPath = cover;
    a.progress = 0.25;
    // Saving a book that is already stored updates it: the document later counts five books, not
    // more.
    store->saveBook(a);
    Book gallery = addBook(QStringLiteral("G"), libraryFile(QStringLiteral("p1.png"), content("p1", 10)));
    // p1.png is named three times, as the main path, in the list and as the cover. It may appear
    // in the archive once.
    gallery.filePaths = {QStringLiteral("p1.png"), libraryFile(QStringLiteral("p2.png"), content("p2", 20))};
    gallery.coverPath = QStringLiteral("p1.png");
    store->saveBook(gallery);
    addBook(QStringLiteral("C"), outside);
    // No file was written under this name, so only the record can be exported.
    addBook(QStringLiteral("Missing"), QStringLiteral("gone.epub"));

    Note note;
    note.bookId = a.id;
    note.bookTitle = a.title;
    note.setBlocks(
        {NoteBlock::imageBlock("\x89PNG"), NoteBlock::textBlock("text"), NoteBlock::commentBlock("c")});
    store->saveNote(note);
    // Tags are attached in a second step, once saveNote has stored the note.
    store->updateNoteTags(note, {tag});
    Note plain;
    plain.bookId = -1;
    plain.setBlocks({NoteBlock::textBlock("only text")});
    store->saveNote(plain);
    ReadingAnnotation annotation;
    annotation.bookId = a.id;
    store->saveReadingAnnotation(annotation);
    ScanWatchFolder folder;
    folder.displayName = QStringLiteral("Books");
    folder.platformUri = QStringLiteral("/home/u/Books");
    store->saveScanFolder(folder);
    ScanImportRecord record;
    record.sourceFingerprint = QStringLiteral("f");
    record.sourceFileName = QStringLiteral("c.pdf");
    record.sourceExt = QStringLiteral("pdf");
    store->saveScanImportRecord(record);
    MippoUserMemory memory;
    memory.learningFocusSummary = QStringLiteral("focus");
    store->saveMippoUserMemory(memory);

    const QString archive = exportBackup();
    const auto entries = pythonList(archive);
    // data.json leads, and the files follow in the order of the books, each book's own file ahead
    // of its cover. The empty path and gone.epub leave no entry.
    EXPECT_THAT(names(entries), ElementsAre("data.json", "files/a.epub", "files/封面.png", "files/p1.png",
                                            "files/p2.png", "files/c.pdf"));
    for (const auto &entry : entries) {
        EXPECT_EQ(entry.compressType, 8) << entry.name.toStdString(); // deflate
    }
    // Calling content() again with the same name and size gives the same bytes, so the original
    // need not be kept.
    EXPECT_EQ(pythonRead(archive, "files/c.pdf"), content("pdf", 500));

    const Json document = plainDocument(archive);
    ASSERT_EQ(document["books"].size(), 5u);
    // Books keep the order of saving, so index 1 is "A", after the one without a file.
    const Json &book = document["books"][1];
    EXPECT_EQ(keys(book), QStringList({"id", "title", "author", "format", "filePath", "filePaths",
                                       "coverPath", "progress", "epubCfi", "currentPage", "totalPages",
                                       "lastReadAt", "createdAt", "importSourceType", "sourceFingerprint",
                                       "sourceOriginalPath", "importedAt", "tagIds"}));
    EXPECT_EQ(book["id"], a.id);
    // The record keeps the folder of the cover, though the archive holds the file directly under
    // files/.
    EXPECT_EQ(book["coverPath"], "covers/封面.png");
    EXPECT_EQ(book["progress"], 0.25);
    EXPECT_EQ(book["tagIds"], Json::array({tag.id}));
    // The fraction has three or six digits and no zone follows it.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?$"))
            .match(json::toQString(book["createdAt"]))
            .hasMatch());
    EXPECT_EQ(document["books"][4]["filePath"], "gone.epub"); // kept, though its file is not in the archive

    EXPECT_EQ(keys(document["tags"][0]), QStringList({"id", "name", "category", "colorCode", "createdAt"}));
    ASSERT_EQ(document["notes"].size(), 2u);
    const Json &image = document["notes"][0];
    EXPECT_EQ(keys(image),
              QStringList({"id",         "bookId",         "bookTitle",       "title",      "documentType",
                           "templateId", "metadataJson",   "sectionTreeJson", "bodyJson",   "plainText",
                           "summary",    "type",           "content",         "imageData",  "thumbnailData",
                           "comment",    "sourceProgress", "sourceCfi",       "sourceType", "createdAt",
                           "updatedAt",  "tagIds"}));
    // type, content, comment and the image are derived from the blocks, yet each is written out
    // under its own key beside bodyJson.
    EXPECT_EQ(image["type"], "image");
    EXPECT_EQ(image["imageData"], QByteArray("\x89PNG").toBase64().toStdString());
    EXPECT_EQ(image["thumbnailData"], image["imageData"]);
    EXPECT_EQ(image["content"], "text");
    EXPECT_EQ(image["comment"], "c");
    EXPECT_EQ(image["bodyJson"], note.bodyJson.toStdString());
    EXPECT_EQ(image["tagIds"], Json::array({tag.id}));
    EXPECT_EQ(document["notes"][1]["type"], "text");
    // Without an image block, both picture keys are still present, as null.
    EXPECT_TRUE(document["notes"][1]["imageData"].is_null());
    EXPECT_TRUE(document["notes"][1]["thumbnailData"].is_null());

    EXPECT_EQ(keys(document["readingAnnotations"][0]).size(), 18);
    // The annotation was saved with its default colour. The value is above 2147483647, so it has
    // to be written as an unsigned number and must not come out negative.
    EXPECT_EQ(document["readingAnnotations"][0]["colorValue"], 4294961979u);
    // Folders and import records are written without an id, unlike tags, books and notes.
    EXPECT_EQ(keys(document["scanWatchFolders"][0]),
              QStringList({"displayName", "platformUri", "isEnabled", "lastScannedAt", "createdAt"}));
    EXPECT_EQ(keys(document["scanImportRecords"][0]),
              QStringList({"sourceFingerprint", "sourceFileName", "sourceExt", "bookId", "importStatus",
                           "failReason", "lastSeenAt", "createdAt"}));
    EXPECT_EQ(document["mippoUserMemory"]["learningFocusSummary"], "focus");
}

TEST_F(BackupExportTest, FilesWithOneBaseNameKeepTheirOwnEntries) {
    // The third book's real name is the one the second is about to be given. The first takes
    // same.epub, the second becomes same_2.epub, and the third finds that taken and becomes
    // same_2_2.epub. In the fourth, the backslash turns into an underscore.
    Book first = addBook(QStringLiteral("1"), libraryFile(QStringLiteral("sub/same.epub"), "first"));
    Book second = addBook(QStringLiteral("2"), writeFile(QStringLiteral("other/same.epub"), "second"));
    Book third = addBook(QStringLiteral("3"), libraryFile(QStringLiteral("same_2.epub"), "third"));
    Book slash = addBook(QStringLiteral("4"), libraryFile(QStringLiteral("back\\slash.epub"), "fourth"));

    const QString archive = exportBackup();
    EXPECT_THAT(names(pythonList(archive)), ElementsAre("data.json", "files/same.epub", "files/same_2.epub",
                                                        "files/same_2_2.epub", "files/back_slash.epub"));
    const Json document = plainDocument(archive);
    // Each record names the entry that holds its own file.
    std::map<std::string, QByteArray> fileOf;
    for (const Json &book : document["books"]) {
        // The lookup goes from the record to the entry, so a renamed file whose record kept the
        // old name would bring up the wrong bytes.
        const QString path = json::toQString(book["filePath"]);
        fileOf[book["title"].get<std::string>()] =
            pythonRead(archive, QStringLiteral("files/") + lastPathComponent(path));
    }
    EXPECT_EQ(fileOf["1"], "first");
    EXPECT_EQ(fileOf["2"], "second");
    EXPECT_EQ(fileOf["3"], "third");
    EXPECT_EQ(fileOf["4"], "fourth");
    // A file that kept its name also keeps its folder in the record; only the entry name is flat.
    EXPECT_EQ(document["books"][0]["filePath"], "sub/same.epub");
}

TEST_F(BackupExportTest, EncryptsEveryEntryWithAFreshIvThatOpensslDecrypts) {
    const QByteArray epub = content("epub", 1000);
    const QByteArray blocks = content("blocks", 4096); // a whole number of blocks gains a full padding block
    addBook(QStringLiteral("A"), libraryFile(QStringLiteral("a.epub"), epub));
    addBook(QStringLiteral("B"), libraryFile(QStringLiteral("b.pdf"), blocks));
    // Letters outside ASCII make the result depend on how the password is turned into bytes, which
    // must agree with what opensslDecrypt does.
    const QString password = QStringLiteral("pässwörd 密码");

    const QString first = exportAside(QStringLiteral("first.pgb"), password);
    const QString second = exportAside(QStringLiteral("second.pgb"), password);

    const auto entries = pythonList(first);
    EXPECT_THAT(names(entries), ElementsAre("data.json", "check.bin", "files/a.epub", "files/b.pdf"));
    // The marker's 10 bytes pad to one block of 16, the IV adds 16, and Base64 turns these 32
    // bytes into 44 characters.
    EXPECT_EQ(entries[1].fileSize, 44);
    // The IV takes 16 bytes, and padding always adds 1 to 16 more. For 1000 bytes that is 63
    // blocks, 1024 bytes in all; for 4096 it is 257 blocks, 4128 in all.
    EXPECT_EQ(entries[2].fileSize, 16 + 16 * (1000 / 16 + 1));
    EXPECT_EQ(entries[3].fileSize, 16 + 16 * (4096 / 16 + 1));

    // Book files are stored as raw encrypted bytes, while check.bin and data.json are Base64 text
    // and have to be decoded before decryption.
    EXPECT_EQ(opensslDecrypt(pythonRead(first, "files/a.epub"), password), epub);
    EXPECT_EQ(opensslDecrypt(pythonRead(first, "files/b.pdf"), password), blocks);
    const QByteArray marker =
        opensslDecrypt(QByteArray::fromBase64(pythonRead(first, "check.bin")), password);
    EXPECT_EQ(marker.size(), 10);
    EXPECT_EQ(marker, BackupCrypto::kPasswordCheckMarker);
    const Json document =
        json::parse(opensslDecrypt(QByteArray::fromBase64(pythonRead(first, "data.json")), password));
    EXPECT_EQ(document["isEncrypted"], true);
    EXPECT_EQ(document["books"].size(), 2u);

    // Library and password are the same in both exports, so equal bytes in a book file or in
    // check.bin would mean that an IV had been used twice.
    for (const auto &entry : entries) {
        EXPECT_NE(pythonRead(first, entry.name), pythonRead(second, entry.name)) << entry.name.toStdString();
    }
}

TEST_F(BackupExportTest, CopiesUnderHomeWhenItIsSet) {
    addBook(QStringLiteral("A"), libraryFile(QStringLiteral("a.epub"), "bytes"));
    const QString archive = exportBackup();
    const QString copy =
        root() + QStringLiteral("/home/WPS Sync/solvane/backups/") + QFileInfo(archive).fileName();
    EXPECT_EQ(readAt(copy), readAt(archive));
    // Hidden files are counted too, so a leftover partial copy would show up.
    EXPECT_EQ(QDir(QFileInfo(copy).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    // Every folder the copy made is its owner's alone.
    for (const char *folder : {"/home/WPS Sync", "/home/WPS Sync/solvane", "/home/WPS Sync/solvane/backups"}) {
        struct stat info {};
        // The ASSERT matters because info starts zeroed: after a failed call the mode check would
        // only report a misleading 0.
        ASSERT_EQ(::stat(QFile::encodeName(root() + QLatin1String(folder)).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }

    // The folder is removed before HOME is unset, so that the last check can tell whether the
    // export made it again.
    QDir(root() + QStringLiteral("/home")).removeRecursively();
    qunsetenv("HOME");
    // The copy is an extra: without HOME the export itself still succeeds and nothing is written
    // under the old folder.
    const QString again = exportBackup();
    EXPECT_TRUE(QFileInfo::exists(again));
    EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/home")));
}

TEST(BackupCryptoTest, AnythingThatDoesNotDecryptIsAnInvalidPassword) {
    const QString sealed = BackupCrypto::encryptString(QStringLiteral("secret"), QStringLiteral("pw"));
    EXPECT_EQ(BackupCrypto::decryptString(sealed, QStringLiteral("pw")), QStringLiteral("secret"));
    // Sixteen bytes are an IV with nothing after it. In the next string, 40 bytes leave 24 after
    // the IV, which is no multiple of 16.
    const QString ivOnly = QString::fromLatin1(QByteArray(16, 'x').toBase64());
    const QString ragged = QString::fromLatin1(QByteArray(40, 'x').toBase64()); // not whole blocks
    // The last string cuts good output down to 20 characters, which decode to 15 bytes, less than
    // an IV. All five give one message, so a caller cannot tell damage from a wrong password.
    for (const QString &text : {ivOnly, ragged, QStringLiteral("not base64!"), QString(), sealed.left(20)}) {
        try {
            BackupCrypto::decryptString(text, QStringLiteral("pw"));
            // Reached when decryption returns normally, which would otherwise go unnoticed.
            ADD_FAILURE() << "decrypted " << text.toStdString();
        } catch (const AppException &e) {
            EXPECT_EQ(e.message(), QStringLiteral("INVALID_PASSWORD")) << text.toStdString();
        }
    }
}

TEST_F(BackupExportTest, ExportsWithinOneSecondNeverReplaceEachOther) {
    addBook(QStringLiteral("A"), libraryFile(QStringLiteral("a.epub"), "bytes"));
    const QString home = root() + QStringLiteral("/home/WPS Sync/solvane/backups/");
    // A small library exports in milliseconds: these share a second, and so the time in their names.
    std::map<QString, QByteArray> written;
    for (int i = 0; i < 3; ++i) {
        const QString archive = exportBackup();
        EXPECT_FALSE(written.count(archive)) << archive.toStdString();
        // The bytes are kept at once, so a later export that overwrites this archive shows up in
        // the comparison below.
        written[archive] = readAt(archive);
    }
    for (const auto &[archive, bytes] : written) {
        SCOPED_TRACE(archive.toStdString());
        // The suffix is optional because the first export has none, and the clock may also tick
        // between two of them. One digit is enough for three exports.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^书帆-备份-\\d{14}(_\\d)?\\.pgb$"))
                        .match(QFileInfo(archive).fileName())
                        .hasMatch());
        EXPECT_EQ(readAt(archive), bytes);
        // The copy under home must take the same final name, suffix included, or a later copy
        // would replace an earlier one.
        EXPECT_EQ(readAt(home + QFileInfo(archive).fileName()), bytes);
    }
}
