/*
 * Gathers recognised lines one by one and turns them into the reply map. addLine() updates the
 * texts, blocks and running totals together, so they describe the same kept lines; result() reads
 * them without changing anything.
 */
#include "ocr_result_builder.h"

#include "core/text.h"

namespace minglan {

void OcrResultBuilder::addLine(const QString &text, float confidence, const QRectF &pixelBox) {
    const QString trimmed = pagora::trimUnicode(text);
    if (trimmed.isEmpty()) {
        return;
    }
    if (confidence < kLowConfidence) {
        ++_lowConfidenceLineCount;
    }
    _lineCount += 1;
    _confidenceSum += confidence;
    _texts.append(trimmed);
    const QVariantMap line{{QStringLiteral("text"), trimmed},
                           {QStringLiteral("confidence"), double(confidence)},
                           {QStringLiteral("boundingBox"), boundingBox(pixelBox, _imageSize)}};
    // The block repeats its line's text, confidence and box, then adds the line itself as its one
    // child.
    QVariantMap block = line;
    block.insert(QStringLiteral("lines"), QVariantList{line});
    _blocks.append(block);
}

QVariantMap OcrResultBuilder::result() const {
    // With no kept line the average is 0, not a division by zero.
    const float average = _lineCount > 0 ? _confidenceSum / _lineCount : 0.0f;
    return {{QStringLiteral("text"), _texts.join(QLatin1Char('\n'))},
            {QStringLiteral("blocks"), _blocks},
            {QStringLiteral("averageConfidence"), double(average)},
            {QStringLiteral("lowConfidenceLineCount"), _lowConfidenceLineCount}};
}

QVariantMap OcrResultBuilder::boundingBox(const QRectF &pixelBox, QSizeF imageSize) {
    const QRectF box = pixelBox.normalized();
    // An empty size divides by 1 instead of 0. In an image 200 wide, x 100 and width 50 give 0.5
    // and 0.25.
    const double width = imageSize.width() > 0 ? imageSize.width() : 1;
    const double height = imageSize.height() > 0 ? imageSize.height() : 1;
    return {{QStringLiteral("x"), box.x() / width},
            {QStringLiteral("y"), box.y() / height},
            {QStringLiteral("width"), box.width() / width},
            {QStringLiteral("height"), box.height() / height}};
}

} // namespace minglan
