#pragma once

#include "core/date_time.h"
#include "core/json.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace pagora {

// A mark (underline or highlight) on a passage of an EPUB book, kept in "reading_annotations.json".
struct ReadingAnnotation {
    // Below 1 until the first save.
    int64_t id = -1;
    int64_t bookId = 0;
    QString bookTitle;
    QString format = QStringLiteral("epub");
    // "underline" or "highlight".
    QString annotationType = QStringLiteral("underline");
    std::optional<QString> textQuote;
    // The start and end CFIs joined by "|".
    QString sourceCfiRange;
    std::optional<QString> sourceStartCfi;
    std::optional<QString> sourceEndCfi;
    std::optional<double> sourceProgress;
    // ARGB.
    int64_t colorValue = 0xFFFFEB3B;
    // "solid" or "dashed".
    QString lineStyle = QStringLiteral("solid");
    QString lineWeight = QStringLiteral("normal");
    // "marker" for a highlight, "" for an underline.
    QString fillStyle = QStringLiteral("marker");
    double opacity = 0.35;
    std::optional<QString> comment;
    DateTime createdAt = DateTime::now();
    DateTime updatedAt = DateTime::now();

    // The JSON form: every field in order, times in their own zone.
    Json toJson() const;
    // Reads the form leniently: an absent or null key keeps the field's default, the times `now`; any
    // number is cut to an integer for the integer fields. A value of another kind throws JsonTypeError.
    static ReadingAnnotation fromJson(const Json &object, const DateTime &now = DateTime::now());

    bool operator==(const ReadingAnnotation &) const = default;
};

} // namespace pagora
