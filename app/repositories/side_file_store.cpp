#include "repositories/side_file_store.h"

#include "core/app_exception.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "models/assistant_message.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace pagora {
namespace {

QString documentsFile(const char *name) {
    return documentsDirectory() + QLatin1Char('/') + QLatin1String(name);
}

// The file's bytes; none when it does not exist. A file that exists but cannot be read throws, so
// that no caller mistakes it for an empty one and overwrites it.
std::optional<QByteArray> readFileIfExists(const QString &path) {
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppException(QStringLiteral("Cannot read file '%1': %2").arg(path, file.errorString()));
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw AppException(QStringLiteral("Cannot read file '%1': %2").arg(path, file.errorString()));
    }
    return bytes;
}

bool isBlank(const QByteArray &bytes) {
    return trimUnicode(QString::fromUtf8(bytes)).isEmpty();
}

// The records of a side file: an empty list for a missing or blank file or a value that is not an
// array; items that are not objects are skipped.
template <class T> std::vector<T> readRecords(const QString &path, T (*deserialize)(const Json &)) {
    std::vector<T> records;
    const auto bytes = readFileIfExists(path);
    if (!bytes || isBlank(*bytes)) {
        return records;
    }
    const Json value = json::parse(*bytes);
    if (!value.is_array()) {
        return records;
    }
    for (const Json &item : value) {
        if (item.is_object()) {
            records.push_back(deserialize(item));
        }
    }
    return records;
}

template <class T>
void writeRecords(const QString &path, const std::vector<T> &records, Json (*serialize)(const T &)) {
    Json array = Json::array();
    for (const T &record : records) {
        array.push_back(serialize(record));
    }
    writeFileAtomically(path, json::dump(array));
}

// A date-time key: absent or null is the time of reading; anything but an ISO 8601 text fails.
DateTime readDate(const Json &object, const char *key) {
    const auto text = json::readOptionalString(object, key);
    return text ? DateTime::parse(*text) : DateTime::now();
}

// Any number under the key, cut to an integer.
int64_t readCutInt(const Json &object, const char *key, int64_t fallback) {
    return json::readTruncatedInt(object, key).value_or(fallback);
}

template <class T> int64_t highestIdPlusOne(const std::vector<T> &records) {
    int64_t highest = 0;
    for (const T &record : records) {
        highest = std::max(highest, record.id);
    }
    return highest + 1;
}

} // namespace

QString SideFileStore::_annotationStorageFile() const {
    return documentsFile(kAnnotationFileName);
}

QString SideFileStore::_imageOcrStorageFile() const {
    return documentsFile(kImageOcrFileName);
}

QString SideFileStore::_userMemoryFile() const {
    return documentsFile(kUserMemoryFileName);
}

// --- Annotations

Json SideFileStore::_serializeAnnotation(const ReadingAnnotation &a) {
    Json object = Json::object();
    object["id"] = a.id;
    object["bookId"] = a.bookId;
    object["bookTitle"] = json::str(a.bookTitle);
    object["format"] = json::str(a.format);
    object["annotationType"] = json::str(a.annotationType);
    object["textQuote"] = json::optionalText(a.textQuote);
    object["sourceCfiRange"] = json::str(a.sourceCfiRange);
    object["sourceStartCfi"] = json::optionalText(a.sourceStartCfi);
    object["sourceEndCfi"] = json::optionalText(a.sourceEndCfi);
    object["sourceProgress"] = json::optionalDouble(a.sourceProgress);
    object["colorValue"] = a.colorValue;
    object["lineStyle"] = json::str(a.lineStyle);
    object["lineWeight"] = json::str(a.lineWeight);
    object["fillStyle"] = json::str(a.fillStyle);
    object["opacity"] = a.opacity;
    object["comment"] = json::optionalText(a.comment);
    object["createdAt"] = json::str(a.createdAt.toIso8601String());
    object["updatedAt"] = json::str(a.updatedAt.toIso8601String());
    return object;
}

ReadingAnnotation SideFileStore::_deserializeAnnotation(const Json &object) {
    ReadingAnnotation a;
    a.id = readCutInt(object, "id", a.id);
    a.bookId = readCutInt(object, "bookId", a.bookId);
    a.bookTitle = json::readString(object, "bookTitle", a.bookTitle);
    a.format = json::readString(object, "format", a.format);
    a.annotationType = json::readString(object, "annotationType", a.annotationType);
    a.textQuote = json::readOptionalString(object, "textQuote");
    a.sourceCfiRange = json::readString(object, "sourceCfiRange", a.sourceCfiRange);
    a.sourceStartCfi = json::readOptionalString(object, "sourceStartCfi");
    a.sourceEndCfi = json::readOptionalString(object, "sourceEndCfi");
    a.sourceProgress = json::readOptionalDouble(object, "sourceProgress");
    a.colorValue = readCutInt(object, "colorValue", a.colorValue);
    a.lineStyle = json::readString(object, "lineStyle", a.lineStyle);
    a.lineWeight = json::readString(object, "lineWeight", a.lineWeight);
    a.fillStyle = json::readString(object, "fillStyle", a.fillStyle);
    a.opacity = json::readDouble(object, "opacity", a.opacity);
    a.comment = json::readOptionalString(object, "comment");
    a.createdAt = readDate(object, "createdAt");
    a.updatedAt = readDate(object, "updatedAt");
    return a;
}

int64_t SideFileStore::_allocateAnnotationId(const std::vector<ReadingAnnotation> &annotations) {
    return highestIdPlusOne(annotations);
}

std::vector<ReadingAnnotation> SideFileStore::_readAllAnnotations() const {
    return readRecords<ReadingAnnotation>(_annotationStorageFile(), &_deserializeAnnotation);
}

void SideFileStore::_writeAllAnnotations(const std::vector<ReadingAnnotation> &annotations) const {
    writeRecords<ReadingAnnotation>(_annotationStorageFile(), annotations, &_serializeAnnotation);
}

std::vector<ReadingAnnotation> SideFileStore::getAnnotationsByBook(int64_t bookId) const {
    std::vector<ReadingAnnotation> result;
    for (ReadingAnnotation &a : _readAllAnnotations()) {
        if (a.bookId == bookId) {
            result.push_back(std::move(a));
        }
    }
    std::stable_sort(
        result.begin(), result.end(),
        [](const ReadingAnnotation &x, const ReadingAnnotation &y) { return x.createdAt < y.createdAt; });
    return result;
}

void SideFileStore::saveReadingAnnotation(ReadingAnnotation &annotation) const {
    std::vector<ReadingAnnotation> all = _readAllAnnotations();
    ReadingAnnotation copy = annotation;
    const auto position =
        std::find_if(all.begin(), all.end(), [&](const auto &a) { return a.id == copy.id; });
    copy.updatedAt = DateTime::now();
    if (copy.id < 1) {
        copy.id = _allocateAnnotationId(all);
    }
    if (position == all.end()) {
        all.push_back(copy);
    } else {
        *position = copy;
    }
    _writeAllAnnotations(all);
    annotation.id = copy.id;
    annotation.updatedAt = copy.updatedAt;
}

void SideFileStore::deleteReadingAnnotation(int64_t id) const {
    std::vector<ReadingAnnotation> all = _readAllAnnotations();
    std::erase_if(all, [id](const ReadingAnnotation &a) { return a.id == id; });
    _writeAllAnnotations(all);
}

// --- OCR pages

Json SideFileStore::_serializeImageOcrPage(const ImageOcrPage &p) {
    Json object = Json::object();
    object["id"] = p.id;
    object["bookId"] = p.bookId;
    object["pageIndex"] = p.pageIndex;
    object["contentKey"] = json::str(p.contentKey);
    object["imageRelativePath"] = json::str(p.imageRelativePath);
    object["imageFingerprint"] = json::str(p.imageFingerprint);
    object["status"] = json::str(p.status);
    object["engine"] = json::str(p.engine);
    object["engineVersion"] = json::str(p.engineVersion);
    object["languageHintsJson"] = json::str(p.languageHintsJson);
    object["text"] = json::str(p.text);
    object["blocksJson"] = json::str(p.blocksJson);
    object["averageConfidence"] = p.averageConfidence;
    object["lowConfidenceLineCount"] = p.lowConfidenceLineCount;
    object["errorCode"] = json::optionalText(p.errorCode);
    object["errorMessage"] = json::optionalText(p.errorMessage);
    object["createdAt"] = json::str(p.createdAt.toIso8601String());
    object["updatedAt"] = json::str(p.updatedAt.toIso8601String());
    return object;
}

ImageOcrPage SideFileStore::_deserializeImageOcrPage(const Json &object) {
    ImageOcrPage p;
    p.id = json::readInt(object, "id", p.id);
    p.bookId = json::readInt(object, "bookId", p.bookId);
    p.pageIndex = json::readInt(object, "pageIndex", p.pageIndex);
    p.contentKey = json::readString(object, "contentKey", p.contentKey);
    p.imageRelativePath = json::readString(object, "imageRelativePath", p.imageRelativePath);
    p.imageFingerprint = json::readString(object, "imageFingerprint", p.imageFingerprint);
    p.status = json::readString(object, "status", p.status);
    p.engine = json::readString(object, "engine", p.engine);
    p.engineVersion = json::readString(object, "engineVersion", p.engineVersion);
    p.languageHintsJson = json::readString(object, "languageHintsJson", p.languageHintsJson);
    p.text = json::readString(object, "text", p.text);
    p.blocksJson = json::readString(object, "blocksJson", p.blocksJson);
    p.averageConfidence = json::readDouble(object, "averageConfidence", p.averageConfidence);
    p.lowConfidenceLineCount = json::readInt(object, "lowConfidenceLineCount", p.lowConfidenceLineCount);
    p.errorCode = json::readOptionalString(object, "errorCode");
    p.errorMessage = json::readOptionalString(object, "errorMessage");
    p.createdAt = readDate(object, "createdAt");
    p.updatedAt = readDate(object, "updatedAt");
    return p;
}

int64_t SideFileStore::_allocateImageOcrId(const std::vector<ImageOcrPage> &pages) {
    return highestIdPlusOne(pages);
}

std::vector<ImageOcrPage> SideFileStore::_readAllImageOcrPages() const {
    return readRecords<ImageOcrPage>(_imageOcrStorageFile(), &_deserializeImageOcrPage);
}

void SideFileStore::_writeAllImageOcrPages(const std::vector<ImageOcrPage> &pages) const {
    writeRecords<ImageOcrPage>(_imageOcrStorageFile(), pages, &_serializeImageOcrPage);
}

std::optional<ImageOcrPage> SideFileStore::getImageOcrPage(int64_t bookId, int64_t pageIndex) const {
    for (ImageOcrPage &p : _readAllImageOcrPages()) {
        if (p.bookId == bookId && p.pageIndex == pageIndex) {
            return std::move(p);
        }
    }
    return std::nullopt;
}

std::vector<ImageOcrPage> SideFileStore::getImageOcrPagesByBook(int64_t bookId) const {
    std::vector<ImageOcrPage> result;
    for (ImageOcrPage &p : _readAllImageOcrPages()) {
        if (p.bookId == bookId) {
            result.push_back(std::move(p));
        }
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const ImageOcrPage &x, const ImageOcrPage &y) { return x.pageIndex < y.pageIndex; });
    return result;
}

void SideFileStore::saveImageOcrPage(ImageOcrPage &page) const {
    std::vector<ImageOcrPage> all = _readAllImageOcrPages();
    ImageOcrPage copy = page;
    const DateTime now = DateTime::now();
    page.updatedAt = now;
    copy.updatedAt = now;
    const auto position = std::find_if(all.begin(), all.end(), [&](const ImageOcrPage &p) {
        return p.contentKey == copy.contentKey || (p.bookId == copy.bookId && p.pageIndex == copy.pageIndex);
    });
    if (copy.id < 1) {
        copy.id = position == all.end() ? _allocateImageOcrId(all) : position->id;
    }
    if (position == all.end()) {
        all.push_back(copy);
    } else {
        *position = copy;
    }
    _writeAllImageOcrPages(all);
    page.id = copy.id;
}

void SideFileStore::saveImageOcrPages(std::vector<ImageOcrPage> &pages) const {
    for (ImageOcrPage &page : pages) {
        saveImageOcrPage(page);
    }
}

void SideFileStore::deleteImageOcrPagesByBook(int64_t bookId) const {
    std::vector<ImageOcrPage> all = _readAllImageOcrPages();
    std::erase_if(all, [bookId](const ImageOcrPage &p) { return p.bookId == bookId; });
    _writeAllImageOcrPages(all);
}

// --- User memory

std::optional<MippoUserMemory> SideFileStore::getMippoUserMemory() const {
    const auto bytes = readFileIfExists(_userMemoryFile());
    if (!bytes || isBlank(*bytes)) {
        return std::nullopt;
    }
    const Json value = json::parse(*bytes);
    if (!value.is_object()) {
        return std::nullopt;
    }
    return MippoUserMemory::fromJson(value);
}

void SideFileStore::saveMippoUserMemory(const MippoUserMemory &memory) const {
    writeFileAtomically(_userMemoryFile(), json::dump(memory.toJson()));
}

void SideFileStore::clearMippoUserMemory() const {
    const QString path = _userMemoryFile();
    if (!QFileInfo::exists(path)) {
        return;
    }
    QFile file(path);
    if (!file.remove()) {
        throw AppException(QStringLiteral("Cannot delete file '%1': %2").arg(path, file.errorString()));
    }
}

} // namespace pagora
