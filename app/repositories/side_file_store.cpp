/*
 * Keeps annotations, OCR pages and one user memory record as JSON files in the documents
 * directory. The two lists are handled whole: a query reads and filters the complete file, and a
 * save or delete reads it, changes the list in memory and writes all of it back. Nothing is cached
 * between calls and no lock is taken here, so calls that change the same file must run one after
 * the other, or the later write drops the earlier change.
 */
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
    // readAll returns what it got even when reading broke off, so the error state is checked
    // before the bytes are trusted to be complete.
    if (file.error() != QFileDevice::NoError) {
        throw AppException(QStringLiteral("Cannot read file '%1': %2").arg(path, file.errorString()));
    }
    return bytes;
}

// Lets the readers treat a file of nothing but white space as holding no data instead of passing
// it to the JSON parser.
bool isBlank(const QByteArray &bytes) {
    return trimUnicode(QString::fromUtf8(bytes)).isEmpty();
}

// The records of a side file: an empty list for a missing or blank file or a value that is not an
// array; items that are not objects are skipped.
template <class T> std::vector<T> readRecords(const QString &path) {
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
            records.push_back(T::fromJson(item));
        }
    }
    return records;
}

// Replaces the whole file, in the order of the vector. An empty vector writes an empty array and
// does not delete the file.
template <class T> void writeRecords(const QString &path, const std::vector<T> &records) {
    Json array = Json::array();
    for (const T &record : records) {
        array.push_back(record.toJson());
    }
    writeFileAtomically(path, json::dump(array));
}

// Starting from 0 makes the first id 1 and ignores negative ids; ids 3, 7 and 5 give 8. Once the
// record with the highest id is deleted, its number is given out again.
template <class T> int64_t highestIdPlusOne(const std::vector<T> &records) {
    int64_t highest = 0;
    for (const T &record : records) {
        highest = std::max(highest, record.id);
    }
    return highest + 1;
}

} // namespace

QString SideFileStore::annotationStorageFile() const {
    return documentsFile(kAnnotationFileName);
}

QString SideFileStore::imageOcrStorageFile() const {
    return documentsFile(kImageOcrFileName);
}

QString SideFileStore::userMemoryFile() const {
    return documentsFile(kUserMemoryFileName);
}

// --- Annotations

int64_t SideFileStore::allocateAnnotationId(const std::vector<ReadingAnnotation> &annotations) {
    return highestIdPlusOne(annotations);
}

std::vector<ReadingAnnotation> SideFileStore::readAllAnnotations() const {
    return readRecords<ReadingAnnotation>(annotationStorageFile());
}

void SideFileStore::writeAllAnnotations(const std::vector<ReadingAnnotation> &annotations) const {
    writeRecords(annotationStorageFile(), annotations);
}

// Gives the book's annotations oldest first. The sort is stable, so those created at the same
// moment keep their order in the file.
std::vector<ReadingAnnotation> SideFileStore::getAnnotationsByBook(int64_t bookId) const {
    std::vector<ReadingAnnotation> result;
    // The list is a temporary owned by this loop, so its items can be moved out instead of copied.
    for (ReadingAnnotation &a : readAllAnnotations()) {
        if (a.bookId == bookId) {
            result.push_back(std::move(a));
        }
    }
    std::stable_sort(
        result.begin(), result.end(),
        [](const ReadingAnnotation &x, const ReadingAnnotation &y) { return x.createdAt < y.createdAt; });
    return result;
}

// Inserts or replaces by id. An id of 1 or more that is not in the file is appended under that
// same id, so a new number is allocated only for ids below 1.
void SideFileStore::saveReadingAnnotation(ReadingAnnotation &annotation) const {
    std::vector<ReadingAnnotation> all = readAllAnnotations();
    // The changes go into a copy, so the caller's annotation keeps its old id and time when the
    // write throws.
    ReadingAnnotation copy = annotation;
    // The search comes before allocation and uses the id as it was passed in. The iterator stays
    // valid because the list does not change until it is used.
    const auto position =
        std::find_if(all.begin(), all.end(), [&](const auto &a) { return a.id == copy.id; });
    copy.updatedAt = DateTime::now();
    if (copy.id < 1) {
        copy.id = allocateAnnotationId(all);
    }
    if (position == all.end()) {
        all.push_back(copy);
    } else {
        *position = copy;
    }
    writeAllAnnotations(all);
    annotation.id = copy.id;
    annotation.updatedAt = copy.updatedAt;
}

// The list is written back even when no annotation has this id.
void SideFileStore::deleteReadingAnnotation(int64_t id) const {
    std::vector<ReadingAnnotation> all = readAllAnnotations();
    std::erase_if(all, [id](const ReadingAnnotation &a) { return a.id == id; });
    writeAllAnnotations(all);
}

// --- OCR pages

int64_t SideFileStore::_allocateImageOcrId(const std::vector<ImageOcrPage> &pages) {
    return highestIdPlusOne(pages);
}

std::vector<ImageOcrPage> SideFileStore::readAllImageOcrPages() const {
    return readRecords<ImageOcrPage>(imageOcrStorageFile());
}

void SideFileStore::writeAllImageOcrPages(const std::vector<ImageOcrPage> &pages) const {
    writeRecords(imageOcrStorageFile(), pages);
}

std::optional<ImageOcrPage> SideFileStore::getImageOcrPage(int64_t bookId, int64_t pageIndex) const {
    for (ImageOcrPage &p : readAllImageOcrPages()) {
        if (p.bookId == bookId && p.pageIndex == pageIndex) {
            // The page is a reference into a list that is about to vanish, so it is moved into the
            // result rather than copied.
            return std::move(p);
        }
    }
    return std::nullopt;
}

// Ordered by page index, whatever order the pages were saved in.
std::vector<ImageOcrPage> SideFileStore::getImageOcrPagesByBook(int64_t bookId) const {
    std::vector<ImageOcrPage> result;
    for (ImageOcrPage &p : readAllImageOcrPages()) {
        if (p.bookId == bookId) {
            result.push_back(std::move(p));
        }
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const ImageOcrPage &x, const ImageOcrPage &y) { return x.pageIndex < y.pageIndex; });
    return result;
}

void SideFileStore::saveImageOcrPage(ImageOcrPage &page) const {
    std::vector<ImageOcrPage> all = readAllImageOcrPages();
    ImageOcrPage copy = page;
    const DateTime now = DateTime::now();
    // The caller's page receives its new time before the file is written, but its id only after
    // the write has succeeded.
    page.updatedAt = now;
    copy.updatedAt = now;
    // A page counts as already stored when its content key matches or when it sits at the same
    // place in the same book; the first match in file order is replaced.
    const auto position = std::find_if(all.begin(), all.end(), [&](const ImageOcrPage &p) {
        return p.contentKey == copy.contentKey || (p.bookId == copy.bookId && p.pageIndex == copy.pageIndex);
    });
    // A page without an id takes over that of the record it replaces: if book 4, page 7 is stored
    // as id 9, a new scan of that page is saved as id 9 too. An id of 1 or more set by the caller
    // is kept.
    if (copy.id < 1) {
        copy.id = position == all.end() ? _allocateImageOcrId(all) : position->id;
    }
    if (position == all.end()) {
        all.push_back(copy);
    } else {
        *position = copy;
    }
    writeAllImageOcrPages(all);
    page.id = copy.id;
}

// Each page is a full read and write of the file, so pages saved before a failure stay saved. A
// later page in the list can replace an earlier one that matches it.
void SideFileStore::saveImageOcrPages(std::vector<ImageOcrPage> &pages) const {
    for (ImageOcrPage &page : pages) {
        saveImageOcrPage(page);
    }
}

void SideFileStore::deleteImageOcrPagesByBook(int64_t bookId) const {
    std::vector<ImageOcrPage> all = readAllImageOcrPages();
    std::erase_if(all, [bookId](const ImageOcrPage &p) { return p.bookId == bookId; });
    writeAllImageOcrPages(all);
}

// --- User memory

std::optional<MippoUserMemory> SideFileStore::getMippoUserMemory() const {
    // A missing file, a blank one and a JSON value that is not an object all mean that there is no
    // memory; a file that cannot be read throws instead.
    const auto bytes = readFileIfExists(userMemoryFile());
    if (!bytes || isBlank(*bytes)) {
        return std::nullopt;
    }
    const Json value = json::parse(*bytes);
    if (!value.is_object()) {
        return std::nullopt;
    }
    return MippoUserMemory::fromJson(value);
}

// The stored record is replaced as a whole; nothing from the previous one is merged in.
void SideFileStore::saveMippoUserMemory(const MippoUserMemory &memory) const {
    writeFileAtomically(userMemoryFile(), json::dump(memory.toJson()));
}

void SideFileStore::clearMippoUserMemory() const {
    const QString path = userMemoryFile();
    // A file that is already gone counts as cleared, so only a failed removal throws.
    if (!QFileInfo::exists(path)) {
        return;
    }
    QFile file(path);
    if (!file.remove()) {
        throw AppException(QStringLiteral("Cannot delete file '%1': %2").arg(path, file.errorString()));
    }
}

} // namespace pagora
