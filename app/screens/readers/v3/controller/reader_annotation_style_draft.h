#pragma once

#include "models/reading_annotation.h"

#include <QString>
#include <cstdint>

namespace pagora {

// How one mark looks, as chosen in the style sheet; the fields mean what the mark's own fields of the
// same names mean.
struct ReaderAnnotationStyleDraft {
    // "highlight" or "underline".
    QString annotationType = QStringLiteral("underline");
    // ARGB.
    int64_t colorValue = 0xFFFFEB3B;
    // "solid" or "dashed" (a style stored by another version is kept as it is).
    QString lineStyle = QStringLiteral("solid");
    QString lineWeight = QStringLiteral("normal");
    // "marker" for a highlight, "" for an underline.
    QString fillStyle;
    double opacity = 1.0;

    bool operator==(const ReaderAnnotationStyleDraft &) const = default;

    // The look a mark has now.
    static ReaderAnnotationStyleDraft of(const ReadingAnnotation &annotation) {
        return {annotation.annotationType, annotation.colorValue, annotation.lineStyle,
                annotation.lineWeight,     annotation.fillStyle,  annotation.opacity};
    }
    // Gives a mark this look.
    void applyTo(ReadingAnnotation &annotation) const {
        annotation.annotationType = annotationType;
        annotation.colorValue = colorValue;
        annotation.lineStyle = lineStyle;
        annotation.lineWeight = lineWeight;
        annotation.fillStyle = fillStyle;
        annotation.opacity = opacity;
    }
};

} // namespace pagora
