#pragma once

#include "core/json.h"
#include "models/image_ocr_page.h"
#include "models/mippo_user_memory.h"
#include "models/reading_annotation.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace pagora {

// The JSON files the data store keeps beside the database, in the documents directory: the reading
// annotations, the OCR pages of image books and the assistant's user memory.
//
// Every operation reads the whole file and, for a change, rewrites it whole. Operations run on the
// UI thread one after another, so two of them never interleave on one file; only the backup reads
// them, and a restore rewrites them, on its worker, while its progress dialog keeps the user out. A
// rewrite replaces the file atomically: a crash leaves the old content or the new, never a part. A
// file that is not valid JSON, or that holds a value of the wrong kind, fails the operation before
// anything is written, as does a file that exists but cannot be read.
class SideFileStore {
public:
    static constexpr const char *kAnnotationFileName = "reading_annotations.json";
    static constexpr const char *kImageOcrFileName = "image_ocr_pages.json";
    static constexpr const char *kUserMemoryFileName = "mippo_user_memory.json";

    // Annotations. Ids count per file from 1; a record below 1 is new.
    std::vector<ReadingAnnotation> getAnnotationsByBook(int64_t bookId) const;
    // Inserts or replaces by id and stamps updatedAt; the caller's record gets its id and updatedAt.
    void saveReadingAnnotation(ReadingAnnotation &annotation) const;
    void deleteReadingAnnotation(int64_t id) const;

    // OCR pages.
    std::optional<ImageOcrPage> getImageOcrPage(int64_t bookId, int64_t pageIndex) const;
    std::vector<ImageOcrPage> getImageOcrPagesByBook(int64_t bookId) const;
    // Inserts, or replaces the first record with the same content key or the same book and page;
    // the caller's record gets its updatedAt and id.
    void saveImageOcrPage(ImageOcrPage &page) const;
    void saveImageOcrPages(std::vector<ImageOcrPage> &pages) const;
    void deleteImageOcrPagesByBook(int64_t bookId) const;

    // The user memory; none when there is no file, it is blank or holds no JSON object.
    std::optional<MippoUserMemory> getMippoUserMemory() const;
    void saveMippoUserMemory(const MippoUserMemory &memory) const;
    void clearMippoUserMemory() const;

    // Whole-file access, also used by the backup and by clearing the library.
    QString annotationStorageFile() const;
    QString imageOcrStorageFile() const;
    QString userMemoryFile() const;
    std::vector<ReadingAnnotation> readAllAnnotations() const;
    std::vector<ImageOcrPage> readAllImageOcrPages() const;
    void writeAllAnnotations(const std::vector<ReadingAnnotation> &annotations) const;
    void writeAllImageOcrPages(const std::vector<ImageOcrPage> &pages) const;

    // The highest positive id plus one (1 when there is none).
    static int64_t allocateAnnotationId(const std::vector<ReadingAnnotation> &annotations);

private:
    static int64_t _allocateImageOcrId(const std::vector<ImageOcrPage> &pages);
};

} // namespace pagora
