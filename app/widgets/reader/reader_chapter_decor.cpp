/*
 * Measures and draws two chapter decorations: an opening made of an ordinal line, a centred title
 * and a short rule, and an ornament tinted from an SVG. For the opening, heightFor and paint
 * choose the title size and lay the title out through the same helpers, so they agree as long as
 * fixedPart matches the steps in paint. A title that makes the opening too tall is tried at
 * smaller sizes. The ornament is drawn whole or not at all.
 */
#include "widgets/reader/reader_chapter_decor.h"

#include "epub_v3/layout/page_typography.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace pagora {

namespace {

constexpr double kOrdinalSize = 13;
constexpr double kOrdinalSpacing = 6;
constexpr double kTitleLineHeight = 1.3;
constexpr double kMinTitleSize = 12;

using epub::PageTypography;

// The serif face; the ordinal is Chinese, so it takes the CJK face first.
QFont serifFont(double pixelSize, int weight, bool cjkFirst = false) {
    QFont font;
    font.setFamilies(PageTypography::families(PageTypography::Face::serif, cjkFirst));
    // Pixel sizes must be whole and above zero, so 26.6 becomes 27 and anything that rounds to 0
    // becomes 1.
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    font.setWeight(QFont::Weight(weight));
    return font;
}

// The title laid out centred at `width` in the serif faces (no letter spacing); returns its height.
double layOutTitle(QTextLayout &layout, double width, double size) {
    PageTypography::setFaces(layout, serifFont(size, 500), PageTypography::Face::serif);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const double box = size * kTitleLineHeight;
    double y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y + (box - line.height()) / 2));
        y += box;
    }
    layout.endLayout();
    return y;
}

double fixedPart() {
    // These are the vertical steps paint takes apart from the title: above and below the ordinal,
    // below the title, the rule and the space after it. A change in one place needs the same
    // change in the other.
    const double ordinalLine = std::ceil(QFontMetricsF(serifFont(kOrdinalSize, 400, true)).height());
    return 12 + ordinalLine + 12 + 16 + 1 + 24;
}

// The largest title size (from the preferred one down) whose opening fits `room`; the preferred size
// when none does.
double fittingTitleSize(const QRectF &room, const QString &title, double fontSize) {
    double size = ReaderChapterIntro::titleSize(fontSize);
    // Each size is laid out afresh because a smaller one may wrap into fewer lines. A font size of
    // 18 tries 28, 27 and so on down to 13.
    for (; size > kMinTitleSize; size -= 1) {
        QTextLayout layout(title);
        if (fixedPart() + layOutTitle(layout, room.width(), size) <= room.height()) {
            return size;
        }
    }
    // The smallest size is returned without being measured, so the opening can still be taller
    // than the room; paint clips it there.
    return kMinTitleSize;
}

} // namespace

QString ReaderChapterIntro::cn(int n) {
    static const QString digits = QStringLiteral("零一二三四五六七八九");
    if (n < 10) {
        return digits.at(std::clamp(n, 0, 9));
    }
    if (n == 10) {
        return QStringLiteral("十");
    }
    // The teens take no leading one: 15 gives 十五.
    if (n < 20) {
        return QStringLiteral("十") + digits.at(n - 10);
    }
    // 23 gives 二十三 and 20 just 二十. n has to be below 100 here, or n / 10 would index past the ten
    // digits; formatOrdinal writes larger numbers in figures.
    QString text = digits.at(n / 10) + QStringLiteral("十");
    if (n % 10 != 0) {
        text += digits.at(n % 10);
    }
    return text;
}

QString ReaderChapterIntro::formatOrdinal(int n) {
    // No text for numbers below 1, though paint still keeps the height of the ordinal line.
    if (n < 1) {
        return {};
    }
    return QStringLiteral("第 ") + (n < 100 ? cn(n) : QString::number(n)) + QStringLiteral(" 章");
}

double ReaderChapterIntro::titleSize(double fontSize) {
    // 14 gives 24, while 10 is raised to 22 and 30 is held at 32.
    return std::clamp(fontSize + 10, 22.0, 32.0);
}

double ReaderChapterIntro::heightFor(const QRectF &room, const QString &title, double fontSize) {
    const double size = fittingTitleSize(room, title, fontSize);
    QTextLayout layout(title);
    return fixedPart() + layOutTitle(layout, room.width(), size);
}

double ReaderChapterIntro::paint(QPainter &painter, const QRectF &room, int ordinal, const QString &title,
                                 double fontSize, const QColor &textColor, bool dark) {
    painter.save();
    painter.setClipRect(room);
    double y = room.top() + 12;
    const QString ordinalText = formatOrdinal(ordinal);
    QFont ordinalFont = serifFont(kOrdinalSize, 400, true);
    ordinalFont.setLetterSpacing(QFont::AbsoluteSpacing, kOrdinalSpacing);
    // The spacing is read back from the returned font when centring below, so the shift follows
    // what spacedFor leaves set.
    ordinalFont = PageTypography::spacedFor(ordinalFont, ordinalText);
    QColor ordinalColor = textColor;
    // Multiplied rather than set, so text that is already translucent stays in proportion: 0.8
    // becomes 0.44.
    ordinalColor.setAlphaF(textColor.alphaF() * 0.55);
    painter.setFont(ordinalFont);
    painter.setPen(ordinalColor);
    // Measured with the same plain font as in fixedPart, so the drawn and the measured heights
    // match.
    const double ordinalLine = std::ceil(QFontMetricsF(serifFont(kOrdinalSize, 400, true)).height());
    // Letter spacing also follows the last character; shift by half of it to stay centred.
    painter.drawText(QRectF(room.left() + ordinalFont.letterSpacing() / 2, y, room.width(), ordinalLine),
                     Qt::AlignCenter, ordinalText);
    y += ordinalLine + 12;

    const double size = fittingTitleSize(room, title, fontSize);
    QTextLayout layout(title);
    const double titleHeight = layOutTitle(layout, room.width(), size);
    painter.setPen(textColor);
    layout.draw(&painter, QPointF(room.left(), y));
    y += titleHeight + 16;

    const QColor accent = dark ? QColor(0xD4, 0xAF, 0x7A) : QColor(0xA7, 0x7B, 0x3D);
    painter.fillRect(QRectF(room.center().x() - 24, y, 48, 1), accent);
    y += 1 + 24;
    painter.restore();
    return y - room.top();
}

double ReaderChapterOrnament::height() {
    // The SVG is read for its proportions once and the result kept; if it gives no usable size, 16
    // stands in for the drawn height.
    static const double drawn = [] {
        QSvgRenderer svg(QStringLiteral(":/brand/reader_ornament.svg"));
        const QSizeF size = svg.defaultSize();
        return size.isEmpty() ? 16.0 : kWidth * size.height() / size.width();
    }();
    return kSpace + drawn + kSpace;
}

bool ReaderChapterOrnament::paint(QPainter &painter, const QRectF &room, bool dark) {
    // The false result tells the caller that nothing was drawn.
    if (room.height() < height() || room.width() < kWidth) {
        return false;
    }
    QSvgRenderer svg(QStringLiteral(":/brand/reader_ornament.svg"));
    const double drawnHeight = height() - 2 * kSpace;
    const double dpr = std::max(1.0, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    // The drawing in one colour: painted, then its colour replaced where it covers (source-in).
    QImage tinted(QSize(int(std::ceil(kWidth * dpr)), int(std::ceil(drawnHeight * dpr))),
                  QImage::Format_ARGB32_Premultiplied);
    // The buffer has device pixels but is drawn in logical units, which keeps the ornament sharp
    // on dense screens.
    tinted.setDevicePixelRatio(dpr);
    tinted.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the image is drawn with the outer one.
        QPainter p(&tinted);
        p.setRenderHint(QPainter::Antialiasing);
        svg.render(&p, QRectF(0, 0, kWidth, drawnHeight));
        // Source-in keeps the drawing's coverage and takes only the fill's colour, multiplied by
        // the fill's own alpha: about 18 % in the dark look, opaque in the light one.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRectF(0, 0, kWidth, drawnHeight), dark ? QColor::fromRgba(0x2ED4AF7A) : QColor::fromRgba(0xFFDDC9A0));
    }
    painter.drawImage(QPointF(room.center().x() - kWidth / 2, room.top() + kSpace), tinted);
    return true;
}

} // namespace pagora
