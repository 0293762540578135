#pragma once

#include "core/date_time.h"
#include "core/json.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace pagora {

// The text recognised on one page of an image book, kept in "image_ocr_pages.json".
struct ImageOcrPage {
    // Below 1 until the first save.
    int64_t id = -1;
    int64_t bookId = 0;
    // Position of the page's image in the book's filePaths, from 0.
    int64_t pageIndex = 0;
    // Identity of one recognition of one page: equal keys mean the same result.
    QString contentKey;
    // A stored path (see utils/storage_helper.h).
    QString imageRelativePath;
    QString imageFingerprint;
    // "pending", "processing", "succeeded", "failed" or "unsupported".
    QString status = QStringLiteral("pending");
    QString engine;
    QString engineVersion;
    QString languageHintsJson = QStringLiteral("[]");
    QString text;
    QString blocksJson = QStringLiteral("[]");
    double averageConfidence = 0;
    int64_t lowConfidenceLineCount = 0;
    std::optional<QString> errorCode;
    std::optional<QString> errorMessage;
    DateTime createdAt = DateTime::now();
    DateTime updatedAt = DateTime::now();

    // The JSON form: every field in order, times in their own zone.
    Json toJson() const;
    // Reads the form leniently: an absent or null key keeps the field's default, the times `now`. A
    // value of another kind throws JsonTypeError.
    static ImageOcrPage fromJson(const Json &object, const DateTime &now = DateTime::now());

    bool operator==(const ImageOcrPage &) const = default;
};

} // namespace pagora
