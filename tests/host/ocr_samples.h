#pragma once

// Images for the recognizer's tests and benchmark (bench/ compiles this file too).

#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <vector>

namespace pagora::test {

struct DrawnOcrSample {
    QImage image;
    // The drawn lines, top to bottom, and the boxes of their ink as fractions of the image.
    QStringList lines;
    std::vector<QRectF> lineBoxes;
};

// "书帆阅读器：你好，世界！" over "Reading assistant 2024", black Noto Sans CJK SC on white. The image
// stores no resolution.
DrawnOcrSample drawOcrSample();

// One page of a PDF (`pageIndex` from 0) rendered at `dpi` onto white, with that resolution stored in
// the image; a null image when the page cannot be rendered.
QImage renderPdfPage(const QString &pdfPath, int pageIndex, int dpi);

// The PDF page's own text (its text layer); empty when it cannot be read.
QString pdfPageText(const QString &pdfPath, int pageIndex);

// Share of the character pairs two texts have in common (Dice coefficient over the multisets of
// adjacent pairs), after NFKC and with white space removed: 1 for equal texts, 0 for nothing shared.
double bigramOverlap(const QString &a, const QString &b);

// NFKC with every white-space character removed.
QString compactText(const QString &text);

} // namespace pagora::test
