#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace pagora {

// Typographic covers for books without a picture of their own: a 400 x 600 PNG whose background colour
// follows from the title, with the title's first character as a large watermark, the title below it
// and the format's glyph at the bottom.
class CoverGenerator {
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 600;
    static constexpr int kPaletteSize = 8;

    // Jenkins' one-at-a-time hash over the UTF-16 code units, kept to 30 bits; never 0 (the empty
    // text gives 1). The shelf colours its cards with it too.
    static uint32_t titleHash(const QString &text);
    // The background colour of a clean title: palette[titleHash % 8].
    static QColor paletteColor(int index);
    static QColor colorForTitle(const QString &cleanTitle);

    // The title without one trailing extension ("." and ASCII letters or digits at the very end).
    static QString cleanTitle(const QString &title);
    // The first user-perceived character of the clean title, or "澜" when it is empty.
    static QString watermarkText(const QString &cleanTitle);
    // The title as drawn: at most two lines of at most 340 px; an overflowing end becomes "...".
    static QStringList titleLines(const QString &cleanTitle);
    // The glyph shown for a format (compared in lower case): "description", "picture_as_pdf",
    // "import_contacts", "article", "collections" or "book".
    static QString formatGlyphName(const QString &format);
    // The resource path of a glyph's SVG (24 x 24, drawn in black; tint it when painting).
    static QString glyphResourcePath(const QString &glyphName);

    // Draws the cover. Safe on any thread.
    static QImage renderTypographyCover(const QString &title, const QString &format);

    // Draws the cover on a worker, stores it as "covers/cover_<ms>.png" and answers that stored path.
    // Failures (drawing, encoding, writing) fail the task.
    static QCoro::Task<QString> generateTypographyCover(QString title, QString format);

    // The synchronous body of generateTypographyCover, for callers already on a worker: the stored path.
    // Logs nothing; the caller logs generatedLogLine on the UI thread.
    static QString writeTypographyCover(const QString &title, const QString &format);
    static QString generatedLogLine(const QString &title, const QString &format, const QString &storedPath);

    // Writes cover bytes as "covers/cover_<ms><extension>" and answers that stored path. The name is
    // claimed by creating the file exclusively, so two imports in the same millisecond never share a
    // cover; a failed write leaves no file.
    static QString storeCover(const QByteArray &bytes, const QString &extension);
};

} // namespace pagora
