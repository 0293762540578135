#include "repositories/backup_document.h"

#include "core/text.h"
#include "repositories/backup_archive.h"
#include "repositories/side_file_store.h"
#include "utils/progress_utils.h"

namespace pagora {
namespace {

// --- writing

Json date(const DateTime &time) {
    return json::str(time.toLocal().toIso8601String());
}

Json optionalDate(const std::optional<DateTime> &time) {
    return time ? date(*time) : Json();
}

Json tagIds(const std::vector<Tag> &tags) {
    Json ids = Json::array();
    for (const Tag &tag : tags) {
        ids.push_back(tag.id);
    }
    return ids;
}

// Colours as one unsigned 32-bit ARGB value.
Json color(int64_t argb) {
    return uint32_t(argb & 0xFFFFFFFF);
}

Json tagObject(const Tag &tag) {
    Json o = Json::object();
    o["id"] = tag.id;
    o["name"] = json::str(tag.name);
    o["category"] = json::str(tag.category);
    o["colorCode"] = color(tag.colorCode);
    o["createdAt"] = date(tag.createdAt);
    return o;
}

Json bookObject(const Book &book) {
    Json o = Json::object();
    o["id"] = book.id;
    o["title"] = json::str(book.title);
    o["author"] = json::str(book.author);
    o["format"] = json::str(book.format);
    o["filePath"] = json::str(book.filePath);
    o["filePaths"] = json::texts(book.filePaths);
    o["coverPath"] = json::optionalText(book.coverPath);
    // A fraction from 0 to 1, as readers see it (a stored not-a-number would not survive as JSON).
    o["progress"] = normalizeReadingProgress(book.progress);
    o["epubCfi"] = json::optionalText(book.epubCfi);
    o["currentPage"] = book.currentPage;
    o["totalPages"] = book.totalPages;
    o["lastReadAt"] = date(book.lastReadAt);
    o["createdAt"] = date(book.createdAt);
    o["importSourceType"] = json::str(book.importSourceType);
    o["sourceFingerprint"] = json::optionalText(book.sourceFingerprint);
    o["sourceOriginalPath"] = json::optionalText(book.sourceOriginalPath);
    o["importedAt"] = optionalDate(book.importedAt);
    o["tagIds"] = tagIds(book.tags);
    return o;
}

Json noteObject(const Note &note) {
    const std::optional<QByteArray> image = note.imageData();
    const Json imageData = image ? Json(image->toBase64().toStdString()) : Json();
    Json o = Json::object();
    o["id"] = note.id;
    o["bookId"] = note.bookId;
    o["bookTitle"] = json::str(note.bookTitle);
    o["title"] = json::str(note.title);
    o["documentType"] = json::str(note.documentType);
    o["templateId"] = json::str(note.templateId);
    o["metadataJson"] = json::str(note.metadataJson);
    o["sectionTreeJson"] = json::str(note.sectionTreeJson);
    o["bodyJson"] = json::str(note.bodyJson);
    o["plainText"] = json::str(note.plainText);
    o["summary"] = json::str(note.summary);
    o["type"] = json::str(note.type());
    o["content"] = json::optionalText(note.content());
    o["imageData"] = imageData;
    o["thumbnailData"] = imageData;
    o["comment"] = json::optionalText(note.comment());
    o["sourceProgress"] = note.sourceProgress ? Json(*note.sourceProgress) : Json();
    o["sourceCfi"] = json::optionalText(note.sourceCfi);
    o["sourceType"] = json::str(note.sourceType);
    o["createdAt"] = date(note.createdAt);
    o["updatedAt"] = date(note.updatedAt);
    o["tagIds"] = tagIds(note.tags);
    return o;
}

Json folderObject(const ScanWatchFolder &folder) {
    Json o = Json::object();
    o["displayName"] = json::str(folder.displayName);
    o["platformUri"] = json::str(folder.platformUri);
    o["isEnabled"] = folder.isEnabled;
    o["lastScannedAt"] = optionalDate(folder.lastScannedAt);
    o["createdAt"] = date(folder.createdAt);
    return o;
}

Json scanRecordObject(const ScanImportRecord &record) {
    Json o = Json::object();
    o["sourceFingerprint"] = json::str(record.sourceFingerprint);
    o["sourceFileName"] = json::str(record.sourceFileName);
    o["sourceExt"] = json::str(record.sourceExt);
    o["bookId"] = record.bookId ? Json(*record.bookId) : Json();
    o["importStatus"] = json::str(record.importStatus);
    o["failReason"] = json::optionalText(record.failReason);
    o["lastSeenAt"] = date(record.lastSeenAt);
    o["createdAt"] = date(record.createdAt);
    return o;
}

template <class T, class F> Json array(const std::vector<T> &records, F toJson) {
    Json list = Json::array();
    for (const T &record : records) {
        list.push_back(toJson(record));
    }
    return list;
}

// --- reading

[[noreturn]] void wrongKind(const char *key, const char *expected, const Json *value) {
    throw JsonTypeError(QStringLiteral("type '%1' is not a subtype of type '%2' for key '%3'")
                            .arg(QLatin1String(value ? value->type_name() : "Null"), QLatin1String(expected),
                                 QLatin1String(key)));
}

// The value under a key that must be present and not null.
const Json &required(const Json &object, const char *key, const char *expected) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        wrongKind(key, expected, nullptr);
    }
    return *it;
}

// Texts from JSON are never null QStrings (a null text counts as unset when a record is saved).
QString text(const Json &value) {
    QString result = json::toQString(value);
    return result.isNull() ? QStringLiteral("") : result;
}

QString requireString(const Json &object, const char *key) {
    const Json &value = required(object, key, "String");
    if (!value.is_string()) {
        wrongKind(key, "String", &value);
    }
    return text(value);
}

QString readString(const Json &object, const char *key, const QString &fallback) {
    const std::optional<QString> value = json::readOptionalString(object, key);
    return value ? (value->isNull() ? QStringLiteral("") : *value) : fallback;
}

int64_t requireInt(const Json &object, const char *key) {
    const Json &value = required(object, key, "int");
    if (!value.is_number_integer()) {
        wrongKind(key, "int", &value);
    }
    return value.get<int64_t>();
}

double requireNumber(const Json &object, const char *key) {
    const Json &value = required(object, key, "num");
    if (!value.is_number()) {
        wrongKind(key, "num", &value);
    }
    return value.get<double>();
}

std::vector<int64_t> requireIntList(const Json &object, const char *key) {
    const Json &value = required(object, key, "List<int>");
    if (!value.is_array()) {
        wrongKind(key, "List<int>", &value);
    }
    std::vector<int64_t> ids;
    for (const Json &item : value) {
        if (!item.is_number_integer()) {
            wrongKind(key, "int", &item);
        }
        ids.push_back(item.get<int64_t>());
    }
    return ids;
}

QStringList requireStringList(const Json &object, const char *key) {
    const Json &value = required(object, key, "List<String>");
    if (!value.is_array()) {
        wrongKind(key, "List<String>", &value);
    }
    QStringList list;
    for (const Json &item : value) {
        if (!item.is_string()) {
            wrongKind(key, "String", &item);
        }
        list << text(item);
    }
    return list;
}

const Json &requireArray(const Json &object, const char *key) {
    const Json &value = required(object, key, "List");
    if (!value.is_array()) {
        wrongKind(key, "List", &value);
    }
    return value;
}

DateTime parseDate(const QString &value, const char *key) {
    const std::optional<DateTime> time = DateTime::tryParse(value);
    if (!time) {
        throw AppException(QStringLiteral("FormatException: Invalid date format for key '%1': %2")
                               .arg(QLatin1String(key), value));
    }
    return time->toLocal();
}

DateTime requireDate(const Json &object, const char *key) {
    return parseDate(requireString(object, key), key);
}

std::optional<DateTime> readOptionalDate(const Json &object, const char *key) {
    const std::optional<QString> value = json::readOptionalString(object, key);
    return value ? std::optional(parseDate(*value, key)) : std::nullopt;
}

std::optional<QString> baseName(const std::optional<QString> &path) {
    return path ? std::optional(lastPathComponent(*path)) : std::nullopt;
}

const Json &element(const Json &item, const char *list) {
    return json::expectObject(item, list);
}

BackupTag readTag(const Json &o) {
    BackupTag entry;
    entry.backupId = requireInt(o, "id");
    entry.tag.name = requireString(o, "name");
    entry.tag.category = requireString(o, "category");
    entry.tag.colorCode = requireInt(o, "colorCode");
    entry.tag.createdAt = requireDate(o, "createdAt");
    return entry;
}

BackupBook readBook(const Json &o, const DateTime &restoreTime) {
    BackupBook entry;
    entry.backupId = json::readOptionalInt(o, "id");
    Book &book = entry.book;
    book.title = requireString(o, "title");
    book.author = requireString(o, "author");
    book.format = requireString(o, "format");
    book.filePath = lastPathComponent(requireString(o, "filePath"));
    for (const QString &path : requireStringList(o, "filePaths")) {
        book.filePaths << lastPathComponent(path);
    }
    book.coverPath = baseName(json::readOptionalString(o, "coverPath"));
    book.progress = requireNumber(o, "progress");
    book.epubCfi = json::readOptionalString(o, "epubCfi");
    book.currentPage = requireInt(o, "currentPage");
    book.totalPages = requireInt(o, "totalPages");
    book.lastReadAt = restoreTime;
    book.createdAt = requireDate(o, "createdAt");
    book.importSourceType = readString(o, "importSourceType", QStringLiteral("manual"));
    book.sourceFingerprint = json::readOptionalString(o, "sourceFingerprint");
    book.sourceOriginalPath = json::readOptionalString(o, "sourceOriginalPath");
    book.importedAt = readOptionalDate(o, "importedAt");
    entry.tagIds = requireIntList(o, "tagIds");
    return entry;
}

BackupNote readNote(const Json &o) {
    BackupNote entry;
    Note &note = entry.note;
    note.bookId = requireInt(o, "bookId");
    note.bookTitle = requireString(o, "bookTitle");
    note.title = readString(o, "title", QStringLiteral(""));
    note.documentType = readString(o, "documentType", QStringLiteral("note"));
    note.templateId = readString(o, "templateId", QStringLiteral(""));
    note.metadataJson = readString(o, "metadataJson", QStringLiteral("{}"));
    note.sectionTreeJson = readString(o, "sectionTreeJson", QStringLiteral("[]"));
    if (const std::optional<QString> body = json::readOptionalString(o, "bodyJson")) {
        note.bodyJson = *body;
    } else {
        note.bodyJson = BackupDocument::_legacyBodyJson(json::readOptionalString(o, "comment"),
                                                        json::readOptionalString(o, "content"),
                                                        json::readOptionalString(o, "imageData"));
    }
    note.plainText = readString(o, "plainText", QStringLiteral(""));
    note.summary = readString(o, "summary", QStringLiteral(""));
    note.sourceProgress = json::readOptionalDouble(o, "sourceProgress");
    note.sourceCfi = json::readOptionalString(o, "sourceCfi");
    note.sourceType = readString(o, "sourceType", QStringLiteral("free"));
    note.createdAt = requireDate(o, "createdAt");
    const DateTime updatedAt = readOptionalDate(o, "updatedAt").value_or(note.createdAt);
    entry.tagIds = requireIntList(o, "tagIds");
    note.upsertTextSummary(note.title, note.summary);
    note.updatedAt = updatedAt;
    return entry;
}

ReadingAnnotation readAnnotation(const Json &o, const DateTime &restoreTime) {
    ReadingAnnotation annotation = SideFileStore::_deserializeAnnotation(o);
    // Absent times are the time of the restore.
    if (!json::readOptionalString(o, "createdAt")) {
        annotation.createdAt = restoreTime;
    }
    if (!json::readOptionalString(o, "updatedAt")) {
        annotation.updatedAt = restoreTime;
    }
    return annotation;
}

ScanWatchFolder readFolder(const Json &o, const DateTime &restoreTime) {
    ScanWatchFolder folder;
    folder.displayName = requireString(o, "displayName");
    folder.platformUri = requireString(o, "platformUri");
    folder.isEnabled = json::readBool(o, "isEnabled", true);
    folder.lastScannedAt = readOptionalDate(o, "lastScannedAt");
    folder.createdAt = readOptionalDate(o, "createdAt").value_or(restoreTime);
    return folder;
}

ScanImportRecord readScanRecord(const Json &o, const DateTime &restoreTime) {
    ScanImportRecord record;
    record.sourceFingerprint = requireString(o, "sourceFingerprint");
    record.sourceFileName = requireString(o, "sourceFileName");
    record.sourceExt = requireString(o, "sourceExt");
    record.bookId = json::readOptionalInt(o, "bookId");
    record.importStatus = readString(o, "importStatus", QStringLiteral("success"));
    record.failReason = json::readOptionalString(o, "failReason");
    record.lastSeenAt = readOptionalDate(o, "lastSeenAt").value_or(restoreTime);
    record.createdAt = readOptionalDate(o, "createdAt").value_or(restoreTime);
    return record;
}

} // namespace

Json BackupDocument::build(const BackupSnapshot &s) {
    Json document = Json::object();
    document["version"] = 3;
    document["exportedAt"] = date(s.exportedAt);
    document["isEncrypted"] = s.isEncrypted;
    document["tags"] = array(s.tags, tagObject);
    document["books"] = array(s.books, bookObject);
    document["notes"] = array(s.notes, noteObject);
    document["readingAnnotations"] = array(s.annotations, &SideFileStore::_serializeAnnotation);
    document["scanWatchFolders"] = array(s.scanWatchFolders, folderObject);
    document["scanImportRecords"] = array(s.scanImportRecords, scanRecordObject);
    document["mippoUserMemory"] = s.mippoUserMemory ? s.mippoUserMemory->toJson() : Json();
    return document;
}

BackupContents BackupDocument::read(const Json &document, const DateTime &restoreTime) {
    json::expectObject(document, "data.json");
    BackupContents contents;
    for (const Json &item : requireArray(document, "tags")) {
        contents.tags.push_back(readTag(element(item, "tags")));
    }
    for (const Json &item : requireArray(document, "books")) {
        contents.books.push_back(readBook(element(item, "books"), restoreTime));
    }
    for (const Json &item : requireArray(document, "notes")) {
        contents.notes.push_back(readNote(element(item, "notes")));
    }
    // Annotations are read as the side file reads them: items that are not objects are skipped.
    for (const Json &item : json::readArray(document, "readingAnnotations")) {
        if (item.is_object()) {
            contents.annotations.push_back(readAnnotation(item, restoreTime));
        }
    }
    for (const Json &item : json::readArray(document, "scanWatchFolders")) {
        contents.scanWatchFolders.push_back(readFolder(element(item, "scanWatchFolders"), restoreTime));
    }
    for (const Json &item : json::readArray(document, "scanImportRecords")) {
        contents.scanImportRecords.push_back(readScanRecord(element(item, "scanImportRecords"), restoreTime));
    }
    if (const auto memory = document.find("mippoUserMemory");
        memory != document.end() && memory->is_object()) {
        contents.mippoUserMemory = MippoUserMemory::fromJson(*memory);
    }
    return contents;
}

QString BackupDocument::_legacyBodyJson(const std::optional<QString> &comment,
                                        const std::optional<QString> &content,
                                        const std::optional<QString> &imageData) {
    auto block = [](int64_t id, const char *kind) {
        Json b = Json::object();
        b["id"] = QString::number(id).toStdString();
        b["kind"] = kind;
        return b;
    };
    auto clock = [] { return DateTime::now().microsecondsSinceEpoch(); };
    Json blocks = Json::array();
    if (imageData && !imageData->isEmpty()) {
        Json b = block(clock(), "image");
        b["data"] = json::str(*imageData);
        b["mimeType"] = "image/jpeg";
        b["meta"] = Json::object();
        blocks.push_back(b);
    }
    if (content && !trimUnicode(*content).isEmpty()) {
        Json b = block(clock() + 1, "text");
        b["text"] = json::str(*content);
        b["meta"] = Json::object();
        blocks.push_back(b);
    }
    if (comment && !trimUnicode(*comment).isEmpty()) {
        Json b = block(clock() + 2, "comment");
        b["text"] = json::str(*comment);
        b["meta"] = Json::object();
        blocks.push_back(b);
    }
    Json body = Json::object();
    body["version"] = 1;
    body["blocks"] = blocks;
    return json::dumpString(body);
}

} // namespace pagora
