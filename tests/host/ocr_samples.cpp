/*
 * Makes images whose text is known and measures how close two texts are. One source is drawn here
 * with its ink boxes; the other is a PDF page, rendered to an image and read through its text
 * layer. The comparison first compacts both texts, then counts the adjacent character pairs they
 * share.
 */
#include "ocr_samples.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfSelection>
#include <cmath>

namespace pagora::test {

DrawnOcrSample drawOcrSample() {
    DrawnOcrSample sample;
    sample.lines = {QStringLiteral("书帆阅读器：你好，世界！"), QStringLiteral("Reading assistant 2024")};
    sample.image = QImage(900, 260, QImage::Format_RGB32);
    sample.image.fill(Qt::white);

    QPainter painter(&sample.image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::black);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(52);
    const qreal baselines[] = {90, 200};
    for (int i = 0; i < sample.lines.size(); ++i) {
        // The size must be set before the font goes to the painter and to the metrics below, or
        // the boxes would not match the ink.
        font.setPixelSize(i == 0 ? 52 : 44);
        painter.setFont(font);
        const QPointF origin(40, baselines[i]);
        painter.drawText(origin, sample.lines[i]);
        // The metrics measure from the baseline origin, so ink above the baseline has a negative
        // y; moving the box by the origin gives image pixels.
        const QRectF ink = QFontMetricsF(font).tightBoundingRect(sample.lines[i]).translated(origin);
        sample.lineBoxes.emplace_back(ink.x() / sample.image.width(), ink.y() / sample.image.height(),
                                      ink.width() / sample.image.width(),
                                      ink.height() / sample.image.height());
    }
    return sample;
}

QImage renderPdfPage(const QString &pdfPath, int pageIndex, int dpi) {
    QPdfDocument document;
    if (document.load(pdfPath) != QPdfDocument::Error::None || pageIndex >= document.pageCount()) {
        return {};
    }
    const QSizeF points = document.pagePointSize(pageIndex);
    // A point is 1/72 inch: at 144 dpi a page of 595 by 842 points becomes 1190 by 1684 pixels.
    const QSize pixels(int(std::lround(points.width() * dpi / 72.0)),
                       int(std::lround(points.height() * dpi / 72.0)));
    const QImage rendered = document.render(pageIndex, pixels);
    if (rendered.isNull()) {
        return {};
    }
    // The renderer leaves the page transparent: put it on paper.
    QImage page(rendered.size(), QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.drawImage(0, 0, rendered);
    painter.end();
    // An inch is 0.0254 m, so 300 dpi is stored as 11811 dots per metre.
    const int dotsPerMeter = int(std::lround(dpi / 0.0254));
    page.setDotsPerMeterX(dotsPerMeter);
    page.setDotsPerMeterY(dotsPerMeter);
    return page;
}

QString pdfPageText(const QString &pdfPath, int pageIndex) {
    QPdfDocument document;
    if (document.load(pdfPath) != QPdfDocument::Error::None || pageIndex >= document.pageCount()) {
        return {};
    }
    return document.getAllText(pageIndex).text();
}

QString compactText(const QString &text) {
    QString compact;
    // Normalising comes first because it turns compatibility forms into plain ones, such as a
    // full-width "Ａ" into "A".
    for (const QChar c : text.normalized(QString::NormalizationForm_KC)) {
        if (!c.isSpace()) {
            compact.append(c);
        }
    }
    return compact;
}

double bigramOverlap(const QString &a, const QString &b) {
    const auto bigrams = [](const QString &text) {
        QHash<QString, int> counts;
        // A text of n characters gives n - 1 pairs, and repeats are counted: "aaa" gives "aa"
        // twice. Empty and one-character texts give none.
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            ++counts[text.mid(i, 2)];
        }
        return counts;
    };
    const QString left = compactText(a);
    const QString right = compactText(b);
    const QHash<QString, int> leftPairs = bigrams(left);
    const QHash<QString, int> rightPairs = bigrams(right);
    const qsizetype total =
        std::max<qsizetype>(left.size() - 1, 0) + std::max<qsizetype>(right.size() - 1, 0);
    // Neither text has a pair, so the division below would be by zero; plain equality decides
    // instead.
    if (total == 0) {
        return left == right ? 1.0 : 0.0;
    }
    qsizetype shared = 0;
    for (auto it = leftPairs.constBegin(); it != leftPairs.constEnd(); ++it) {
        // A pair absent on the right counts 0, and a repeated one counts as often as both sides
        // have it. For "aaa" and "aa" that is min(2, 1) = 1, giving 2 * 1 / (2 + 1), about 0.67.
        shared += std::min(it.value(), rightPairs.value(it.key()));
    }
    return 2.0 * double(shared) / double(total);
}

} // namespace pagora::test
