#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace minglan {

// Builds the reply of "recognizeImage" from the recognizer's lines, in the recognizer's order. Each
// kept line becomes one block holding that one line; a line that is empty after trimming counts
// nowhere. Confidences are summed and averaged in single precision, as the recognizer reports them.
class OcrResultBuilder {
public:
    // Below this a line counts as low confidence; exactly this value does not.
    static constexpr float kLowConfidence = 0.55f;

    explicit OcrResultBuilder(QSizeF imageSize) : _imageSize(imageSize) {}

    // `confidence` runs from 0 to 1; `pixelBox` is in image pixels with the origin at the top left.
    void addLine(const QString &text, float confidence, const QRectF &pixelBox);

    // {"text", "blocks", "averageConfidence", "lowConfidenceLineCount"}.
    QVariantMap result() const;

    // {"x", "y", "width", "height"} as fractions of the image, origin at the top left.
    static QVariantMap boundingBox(const QRectF &pixelBox, QSizeF imageSize);

private:
    QSizeF _imageSize;
    QStringList _texts;
    QVariantList _blocks;
    float _lineCount = 0;
    float _confidenceSum = 0;
    int _lowConfidenceLineCount = 0;
};

} // namespace minglan
