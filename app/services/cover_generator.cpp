/*
 * Draws a 400 x 600 cover from a title and a format name and stores cover bytes under unique names
 * in the covers folder. The title first loses its extension; the cleaned text then decides the
 * background colour, the watermark and the wrapped title lines, while the format only picks the
 * glyph. The layers are painted in that order on one image. The PNG is encoded in memory before a
 * file name is claimed, so a drawing or encoding failure leaves no file behind. The asynchronous
 * entry runs this on a worker and logs after the worker has finished.
 */
#include "services/cover_generator.h"

#include "core/app_exception.h"
#include "core/date_time.h"
#include "core/worker.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <array>

namespace pagora {

namespace {

// Opaque ARGB values picked by the title's hash, so reordering them or changing their number gives
// the same title another colour.
constexpr std::array<QRgb, CoverGenerator::kPaletteSize> kPalette = {
    0xFF8B9A94, 0xFFC4BBAF, 0xFF9E9296, 0xFF8E95A5, 0xFFB1A296, 0xFF858C96, 0xFFB2A4A4, 0xFF9EAC99,
};

// Layout in image pixels. Two title lines of 24 * 1.2 = 28.8 px starting at 480 end at 537.6,
// which keeps them clear of the glyph at 556 to 580.
constexpr qreal kTitleMaxWidth = 340;
constexpr qreal kTitleTop = 480;
constexpr int kTitlePixelSize = 24;
constexpr qreal kTitleLineHeight = 1.2;
constexpr int kTitleMaxLines = 2;
constexpr int kWatermarkPixelSize = 240;
constexpr qreal kWatermarkRaise = 40;
constexpr int kGlyphSize = 24;
constexpr qreal kGlyphTop = 556;
const QString kEllipsis = QStringLiteral("...");

// Sizes are in pixels, not points, so the layout does not depend on the screen's resolution.
QFont coverFont(int pixelSize, int weight) {
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// A line box of `lineHeight` times the font size holds the font's ascent and descent scaled to fill
// it; answers the baseline's distance from the box's top.
qreal baselineInBox(const QFontMetricsF &metrics, qreal boxHeight) {
    // An ascent of 22 and a descent of 6 in a box of 28.8 give 22 * 28.8 / 28, about 22.6. A font
    // that reports no height puts the baseline at the box's bottom instead of dividing by zero.
    const qreal natural = metrics.ascent() + metrics.descent();
    return natural > 0 ? metrics.ascent() * boxHeight / natural : boxHeight;
}

// The longest run of whole graphemes from the start of `text` that, followed by "...", fits `width`.
QString ellipsize(const QString &text, const QFontMetricsF &metrics, qreal width) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype fitting = 0;
    // The finder answers -1 past the end, which stops the loop. If not even the first grapheme
    // fits, `fitting` stays 0 and the result is "..." alone.
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        if (metrics.horizontalAdvance(text.left(end).trimmed() + kEllipsis) > width) {
            break;
        }
        fitting = end;
    }
    return text.left(fitting).trimmed() + kEllipsis;
}

QImage tintedGlyph(const QString &glyphName, const QColor &color) {
    QImage glyph(kGlyphSize, kGlyphSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the tinting below depends on the alpha being 0
    // wherever the glyph draws nothing.
    glyph.fill(Qt::transparent);
    QSvgRenderer renderer(CoverGenerator::glyphResourcePath(glyphName));
    if (!renderer.isValid()) {
        throw AppException(QStringLiteral("Cannot load cover glyph: ") + glyphName);
    }
    QPainter painter(&glyph);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, kGlyphSize, kGlyphSize));
    // SourceIn keeps the alpha already drawn and replaces the colour, so the fill tints the
    // glyph's shape, smoothed edges included, and not the whole square.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(glyph.rect(), color);
    return glyph;
}

} // namespace

// The mixing relies on unsigned arithmetic wrapping at 32 bits, so the type must stay uint32_t.
uint32_t CoverGenerator::titleHash(const QString &text) {
    uint32_t hash = 0;
    for (const QChar unit : text) {
        hash += unit.unicode();
        hash += hash << 10;
        hash ^= hash >> 6;
    }
    hash += hash << 3;
    hash ^= hash >> 11;
    hash += hash << 15;
    hash &= 0x3FFFFFFFu;
    return hash == 0 ? 1 : hash;
}

QColor CoverGenerator::paletteColor(int index) {
    // The remainder keeps an index within the array: 8 wraps to 0.
    return QColor::fromRgb(kPalette[size_t(index) % kPalette.size()]);
}

// For "a" the hash is 0x0A2E9442, whose remainder by 8 is 2, so the colour is the third entry,
// 0xFF9E9296.
QColor CoverGenerator::colorForTitle(const QString &cleanTitle) {
    return paletteColor(int(titleHash(cleanTitle) % kPaletteSize));
}

QString CoverGenerator::cleanTitle(const QString &title) {
    // The anchor limits the removal to the last extension: "a.tar.gz" becomes "a.tar". "Version
    // 2.0" also loses its end and becomes "Version 2", and ".txt" becomes empty.
    static const QRegularExpression extension(QStringLiteral("\\.[a-zA-Z0-9]+$"));
    QString clean = title;
    return clean.remove(extension);
}

QString CoverGenerator::watermarkText(const QString &cleanTitle) {
    if (cleanTitle.isEmpty()) {
        return QStringLiteral("澜");
    }
    // Cutting at a grapheme boundary keeps surrogate pairs and combining marks together, where
    // taking one QChar could draw half a character.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, cleanTitle);
    const qsizetype end = finder.toNextBoundary();
    return cleanTitle.left(end > 0 ? end : cleanTitle.size());
}

QStringList CoverGenerator::titleLines(const QString &cleanTitle) {
    if (cleanTitle.isEmpty()) {
        return {};
    }
    const QFont font = coverFont(kTitlePixelSize, 600);
    QTextLayout layout(cleanTitle, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // The layout serves only to find where lines break; the texts are cut from the title
    // afterwards and drawn by the caller.
    QList<qsizetype> starts;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides how much text the line takes, so it must be set before the next line
        // is created.
        line.setLineWidth(kTitleMaxWidth);
        starts << line.textStart();
    }
    layout.endLayout();

    QStringList lines;
    for (qsizetype i = 0; i < starts.size() && i < kTitleMaxLines; ++i) {
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : cleanTitle.size();
        lines << cleanTitle.mid(starts[i], end - starts[i]).trimmed();
    }
    // The last visible line is rebuilt from its start to the title's end and then shortened. With
    // line starts 0, 20 and 41, the second line is made from everything after position 20.
    if (starts.size() > kTitleMaxLines) {
        const QString rest = cleanTitle.mid(starts[kTitleMaxLines - 1]).trimmed();
        lines.last() = ellipsize(rest, QFontMetricsF(font), kTitleMaxWidth);
    }
    return lines;
}

// An unknown or empty format falls through to "book". Each name needs an SVG under the resource
// path, since tintedGlyph throws when it cannot load one.
QString CoverGenerator::formatGlyphName(const QString &format) {
    const QString lower = format.toLower();
    if (lower == u"txt") {
        return QStringLiteral("description");
    }
    if (lower == u"pdf") {
        return QStringLiteral("picture_as_pdf");
    }
    if (lower == u"epub") {
        return QStringLiteral("import_contacts");
    }
    if (lower == u"docx") {
        return QStringLiteral("article");
    }
    if (lower == u"gallery" || lower == u"image") {
        return QStringLiteral("collections");
    }
    return QStringLiteral("book");
}

QString CoverGenerator::glyphResourcePath(const QString &glyphName) {
    return QStringLiteral(":/format_glyphs/") + glyphName + QStringLiteral(".svg");
}

QImage CoverGenerator::renderTypographyCover(const QString &title, const QString &format) {
    const QString clean = cleanTitle(title);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(colorForTitle(clean));
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

    // Watermark: one line, line height 1.0, centred and raised by 40.
    const QFont watermarkFont = coverFont(kWatermarkPixelSize, 700);
    const QFontMetricsF watermarkMetrics(watermarkFont);
    const QString watermark = watermarkText(clean);
    const qreal watermarkWidth = watermarkMetrics.horizontalAdvance(watermark);
    const qreal watermarkHeight = kWatermarkPixelSize;
    // The box begins at (600 - 240) / 2 - 40 = 140 and ends at 380, 100 px above the title.
    const qreal watermarkTop = (kHeight - watermarkHeight) / 2 - kWatermarkRaise;
    painter.setFont(watermarkFont);
    painter.setPen(QColor(255, 255, 255, 64));
    // drawText takes the baseline's position, not the top of the text, hence the added offset.
    painter.drawText(QPointF((kWidth - watermarkWidth) / 2,
                             watermarkTop + baselineInBox(watermarkMetrics, watermarkHeight)),
                     watermark);

    // Title: a box as wide as the title on one line (at most 340), its lines centred in it.
    const QFont titleFont = coverFont(kTitlePixelSize, 600);
    const QFontMetricsF titleMetrics(titleFont);
    const qreal boxWidth = std::min(titleMetrics.horizontalAdvance(clean), kTitleMaxWidth);
    const qreal boxLeft = (kWidth - boxWidth) / 2;
    const qreal lineHeight = kTitlePixelSize * kTitleLineHeight;
    const qreal baseline = baselineInBox(titleMetrics, lineHeight);
    painter.setFont(titleFont);
    painter.setPen(Qt::white);
    const QStringList lines = titleLines(clean);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qreal lineWidth = titleMetrics.horizontalAdvance(lines[i]);
        painter.drawText(QPointF(boxLeft + (boxWidth - lineWidth) / 2, kTitleTop + i * lineHeight + baseline),
                         lines[i]);
    }

    // Format glyph, white at 70 %.
    painter.setOpacity(0.7);
    painter.drawImage(QPointF((kWidth - kGlyphSize) / 2.0, kGlyphTop),
                      tintedGlyph(formatGlyphName(format), Qt::white));
    painter.end();
    return image;
}

QString CoverGenerator::storeCover(const QByteArray &bytes, const QString &extension) {
    // The file name "x" is a placeholder used to learn the folder's absolute path; no such file is
    // created.
    const QString probe = StorageHelper::getAbsolutePath(QStringLiteral("covers/x"));
    const QString dir = QFileInfo(probe).absolutePath();
    if (!QDir().mkpath(dir)) {
        throw AppException(QStringLiteral("Cannot create directory: ") + dir);
    }
    for (int64_t ms = DateTime::now().millisecondsSinceEpoch();; ++ms) {
        const QString name = QStringLiteral("cover_") + QString::number(ms) + extension;
        QFile file(dir + QLatin1Char('/') + name);
        // NewOnly makes the open fail if the name is taken, so checking and claiming are one step.
        // The empty file holds the name until the bytes are written.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.close();
            try {
                return StorageHelper::writeBytesToCovers(bytes, name);
            } catch (...) {
                file.remove();
                throw;
            }
        }
        // A name already taken leads to the next millisecond. A failure with no file there has
        // another cause, such as missing write permission, and retrying could go on forever.
        if (!file.exists()) {
            throw AppException(
                QStringLiteral("Cannot create file %1: %2").arg(file.fileName(), file.errorString()));
        }
    }
}

QString CoverGenerator::writeTypographyCover(const QString &title, const QString &format) {
    const QImage image = renderTypographyCover(title, format);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        throw AppException(QStringLiteral("Cannot encode the cover as PNG"));
    }
    return storeCover(png, QStringLiteral(".png"));
}

QString CoverGenerator::generatedLogLine(const QString &title, const QString &format,
                                         const QString &storedPath) {
    return QStringLiteral("[Library][Cover] Generated typography cover for '") + title +
           QStringLiteral("' (") + format + QStringLiteral(") -> ") + storedPath;
}

QCoro::Task<QString> CoverGenerator::generateTypographyCover(QString title, QString format) {
    // The lambda copies both strings because the log line still needs them after the worker is
    // done.
    auto work = [title, format] { return writeTypographyCover(title, format); };
    const QString stored = co_await runOnWorker(std::move(work));
    Logger::log(generatedLogLine(title, format, stored));
    co_return stored;
}

} // namespace pagora
