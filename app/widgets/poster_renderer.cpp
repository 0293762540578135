/*
 * Turns a note into a share card. Construction does the measuring: the sections are laid out from
 * top to bottom, each one appends drawing closures to a list and returns the y where it ends, and
 * the last y gives the card's height. Painting draws the shadow and the card's surface, then runs
 * the closures in the order they were added. Layout coordinates are relative to the card's top
 * left corner, and the offset is added only while painting, so one layout can be drawn at any
 * place and scale.
 */
#include "widgets/poster_renderer.h"

#include "build_config.h"
#include "theme/app_theme.h"
#include "utils/image_format.h"
#include "widgets/kit_paint.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTextLayout>
#include <cmath>
#include <memory>
#include <qrencode.h>

namespace pagora {

namespace {

// The value reads as 0xAARRGGBB with its alpha kept: 0x1A in front is 26 of 255, about a tenth
// opaque.
QColor argb(quint32 value) {
    return QColor::fromRgba(value);
}

QColor white(qreal opacity) {
    return QColor(255, 255, 255, int(std::round(opacity * 255)));
}

// The size is in pixels, so the layout does not change with the screen's resolution in dots per
// inch. The letter spacing is in pixels too and is added to the font's own.
QFont posterFont(int size, int weight, bool italic = false, bool serif = false, qreal letterSpacing = 0) {
    QFont font;
    font.setFamilies(serif ? AppTheme::serifFamilies() : AppTheme::sansFamilies());
    font.setPixelSize(size);
    font.setWeight(QFont::Weight(weight));
    font.setItalic(italic);
    if (letterSpacing != 0) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    }
    return font;
}

// Text laid out once in a width, each line `lineHeight` high (size × factor), drawn as measured.
class PosterText {
public:
    // QTextLayout holds one paragraph and breaks it at line separators, not at newlines, which is
    // why the newlines are replaced first.
    PosterText(const QString &text, const QFont &font, qreal width, qreal lineHeight,
               Qt::Alignment alignment = Qt::AlignLeft)
        : _lineHeight(lineHeight), _layout(std::make_shared<QTextLayout>(QString(text).replace('\n', QChar::LineSeparator), font)) {
        QTextOption option(alignment);
        // A word wider than the line is broken inside, so it can't run out of its column.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        _layout->setTextOption(option);
        _layout->beginLayout();
        int index = 0;
        for (QTextLine line = _layout->createLine(); line.isValid(); line = _layout->createLine(), ++index) {
            // The width has to come first: it decides how much text the line takes, and the line's
            // height is known only after that.
            line.setLineWidth(width);
            line.setPosition(QPointF(0, index * lineHeight + (lineHeight - line.height()) / 2));
            _natural = std::max(_natural, line.naturalTextWidth());
        }
        _layout->endLayout();
        _lines = index;
    }
    qreal height() const { return _lines * _lineHeight; }
    qreal naturalWidth() const { return _natural; }
    void draw(QPainter &painter, QPointF at, const QColor &color) const {
        painter.save();
        painter.setPen(color);
        _layout->draw(&painter, at);
        painter.restore();
    }

private:
    qreal _lineHeight;
    // Shared because a QTextLayout can't be copied, while the drawing steps hold their texts by
    // value. Copies of a text use the same finished layout.
    std::shared_ptr<QTextLayout> _layout;
    int _lines = 0;
    qreal _natural = 0;
};

// Puts the painter back as it was, so its pen and brush don't reach later drawing. A radius of
// half the height gives round ends: 13 for the pill 26 high, 6 for the dot of 12.
void fillRounded(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

} // namespace

// The values are matched to the palette by position alone, so a change to its members must be made
// in each of these lists.
PosterPalette PosterPalette::of(ShareCardStyle style) {
    switch (style) {
    case ShareCardStyle::focus:
        return {argb(0xFFF4F7FF), argb(0xFFDCE7FF), false,         argb(0xFF183A6B), argb(0xFFFFFFFF),
                argb(0xFF2A6EF0), argb(0xFF10223D), argb(0xFF546782), argb(0xFFAEC5F4), argb(0xFFC8D8FB),
                argb(0x1A173B70), argb(0xFFEEF3FF), argb(0xFFFFFFFF), argb(0xFF183A6B)};
    case ShareCardStyle::magazine:
        return {argb(0xFFFCFBF7), argb(0xFFF0EEE7), true,          argb(0xFF111111), argb(0xFFFFFFFF),
                argb(0xFFB45A2C), argb(0xFF171717), argb(0xFF66625C), argb(0xFFD8D2C8), argb(0xFFE9E2D7),
                argb(0x1A000000), argb(0xFFF6F3EC), argb(0xFFF0EEE7), argb(0xFF66625C)};
    // Classic leaves the switch for the return at the end, which also gives a palette for a value
    // that no case names.
    case ShareCardStyle::classic:
        break;
    }
    return {argb(0xFFF8F1DE), argb(0xFFECDCC0), true,          argb(0xFF3E5C55), argb(0xFFFFFFFF),
            argb(0xFF5A766D), argb(0xFF2F2A22), argb(0xFF75695B), argb(0xFFD4C1A5), argb(0xFFE4D5BB),
            argb(0x33251407), argb(0xFFF4EFE5), argb(0xFFECDCC0), argb(0xFF5A766D)};
}

// The lowest error correction level keeps the number of modules down, and fewer modules come out
// larger in the fixed square the card has for them.
QrMatrix QrMatrix::encode(const QString &text) {
    QrMatrix matrix;
    const QByteArray data = text.toUtf8();
    // Version 0: the smallest version that holds the data.
    QRcode *code = QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char *>(data.constData()), 0,
                                     QR_ECLEVEL_L);
    // Text too long for the largest code gives null here. The matrix is then returned as it was
    // made.
    if (!code) {
        return matrix;
    }
    matrix.size = code->width;
    matrix.modules.resize(size_t(code->width) * code->width);
    for (size_t i = 0; i < matrix.modules.size(); ++i) {
        // libqrencode marks a dark module in the lowest bit; the higher bits tell what part of the
        // code the module belongs to and must be masked off.
        matrix.modules[i] = (code->data[i] & 1) != 0;
    }
    // The library allocated the code and the caller has to free it, after the modules have been
    // copied.
    QRcode_free(code);
    return matrix;
}

// Texts, palette and code are settled before the body runs, because layOut() measures with them.
// With an empty qrText the code leads to the website.
PosterRenderer::PosterRenderer(const Note &note, ShareCardOptions options, bool appZh, QString qrText)
    : _options(options), _texts(ShareCardTexts::of(note, resolveShareCardZh(options.language, appZh))),
      _palette(PosterPalette::of(options.style)),
      _qr(QrMatrix::encode(qrText.isEmpty() ? QString::fromUtf8(build::kWebsiteUrl) : qrText)) {
    // Only the first picture block is tried: one that does not decode shows no picture.
    if (note.hasImageBlock()) {
        if (const std::optional<QByteArray> bytes = note.imageData()) {
            _picture = imageFromBytes(*bytes);
        }
    }
    // Comes after the picture is loaded, since the layout leaves room for it only if there is one.
    layOut();
}

// Moves a running y down the card. Each gap is added together with the section that follows it, so
// a missing picture, quotation or comment leaves no double space. Steps are appended and not
// cleared, so this runs once per renderer.
void PosterRenderer::layOut() {
    qreal y = kInset;
    y = addHeader(y);
    if (!_picture.isNull()) {
        y = addPicture(y + 20);
    }
    if (!_texts.quotation.isEmpty()) {
        y = addQuote(y + 20);
    }
    if (!_texts.comment.isEmpty()) {
        y = addComment(y + 20);
    }
    y = addFooter(y + 28);
    _height = y + kInset;
}

qreal PosterRenderer::addHeader(qreal y) {
    const qreal width = kWidth - 2 * kInset;
    // A local copy lets the steps hold the colours themselves. Using the member inside them would
    // capture the pointer to the renderer, which a copied or moved renderer would leave pointing
    // at the old one.
    const PosterPalette p = _palette;
    switch (_options.style) {
    case ShareCardStyle::classic: {
        const QFont font = posterFont(11, 700, false, false, 1.8);
        // The width of the spaced-out letters, rounded up, with 12 of padding on each side.
        const qreal pillWidth = std::ceil(QFontMetricsF(font).horizontalAdvance(QStringLiteral("NOTE"))) + 24;
        _steps.push_back([=](QPainter &painter, QPointF o) {
            const QRectF square(o.x() + kInset, o.y() + y, 44, 44);
            fillRounded(painter, square, 14, [&] {
                QColor c = p.accentColor;
                c.setAlphaF(0.14);
                return c;
            }());
            paintIcon(painter, square.adjusted(10, 10, -10, -10), QStringLiteral("menu_book"), p.accentColor);
            // 22 is the middle of the 44 square and 13 is half the pill's height, so the two share
            // a centre line: the pill runs from y + 9 to y + 35.
            const QRectF pill(o.x() + kInset + width - pillWidth, o.y() + y + 22 - 13, pillWidth, 26);
            fillRounded(painter, pill, 13, white(0.65));
            painter.save();
            painter.setFont(font);
            painter.setPen(p.subtextColor);
            painter.drawText(pill, Qt::AlignCenter, QStringLiteral("NOTE"));
            painter.restore();
        });
        return y + 44;
    }
    case ShareCardStyle::focus: {
        const QFont font = posterFont(12, 800, false, false, 1.6);
        // The icon of 20 with 18 above and below it: 56.
        const qreal height = 18 * 2 + 20;
        _steps.push_back([=](QPainter &painter, QPointF o) {
            const QRectF bar(o.x() + kInset, o.y() + y, width, height);
            fillRounded(painter, bar, 20, p.strongColor);
            fillRounded(painter, QRectF(bar.left() + 18, bar.center().y() - 6, 12, 12), 6, p.accentColor);
            painter.save();
            painter.setFont(font);
            painter.setPen(p.onStrongColor);
            // The text gets what the bar has left after 18 of padding at both ends, the dot and
            // its gap (12 + 12) and the icon and its gap (20 + 8).
            painter.drawText(QRectF(bar.left() + 18 + 12 + 12, bar.top(), width - 18 * 2 - 24 - 20 - 8, height),
                             Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("STUDY SNAPSHOT"));
            painter.restore();
            paintIcon(painter, QRectF(bar.right() - 18 - 20, bar.center().y() - 10, 20, 20),
                      QStringLiteral("auto_stories"), p.onStrongColor);
        });
        return y + height;
    }
    case ShareCardStyle::magazine: {
        const QFont font = posterFont(13, 800, false, false, 3);
        _steps.push_back([=](QPainter &painter, QPointF o) {
            painter.save();
            painter.setFont(font);
            painter.setPen(p.accentColor);
            painter.drawText(QRectF(o.x() + kInset, o.y() + y, width - 46 - 12, 46), Qt::AlignLeft | Qt::AlignVCenter,
                             QStringLiteral("QUOTE"));
            painter.restore();
            const QRectF square(o.x() + kInset + width - 46, o.y() + y, 46, 46);
            fillRounded(painter, square, 16, p.strongColor);
            paintIcon(painter, square.adjusted(12, 12, -12, -12), QStringLiteral("north_east"), p.onStrongColor);
        });
        return y + 46;
    }
    }
    // Reached only by a style that no case names; the section then takes no room.
    return y;
}

qreal PosterRenderer::addPicture(qreal y) {
    const qreal width = kWidth - 2 * kInset;
    const qreal pictureWidth = width - 2 * 10;
    // Keeps the picture's proportions: 800 × 600 in a width of 300 becomes 225 high. The product
    // is a qreal before the division, so the ratio is not cut to a whole number, and the lower
    // bound of 1 avoids dividing by zero.
    const qreal pictureHeight = std::round(pictureWidth * _picture.height() / std::max(1, _picture.width()));
    const PosterPalette p = _palette;
    const QImage picture = _picture;
    _steps.push_back([=](QPainter &painter, QPointF o) {
        const QRectF frame(o.x() + kInset, o.y() + y, width, pictureHeight + 20);
        fillRounded(painter, frame, 24, white(0.66));
        const QRectF target(frame.left() + 10, frame.top() + 10, pictureWidth, pictureHeight);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(target, 18, 18);
        painter.setClipPath(clip);
        // Shows through the transparent parts of a picture.
        painter.fillRect(target, p.imageBackdropColor);
        painter.drawImage(target, picture);
        painter.restore();
    });
    return y + pictureHeight + 20;
}

qreal PosterRenderer::addQuote(qreal y) {
    const qreal width = kWidth - 2 * kInset;
    const PosterPalette p = _palette;
    switch (_options.style) {
    case ShareCardStyle::classic: {
        const QFont markFont = posterFont(44, 400, false, true);
        const PosterText mark(QStringLiteral("“"), markFont, 60, 44 * 0.95);
        // The mark is laid out in 60 but takes only its real width, so the text starts 10 after
        // the glyph whichever serif font is found.
        const qreal markWidth = std::ceil(mark.naturalWidth());
        const PosterText text(_texts.quotation, posterFont(22, 500), width - markWidth - 10, 22 * 1.65);
        _steps.push_back([=](QPainter &painter, QPointF o) {
            mark.draw(painter, QPointF(o.x() + kInset, o.y() + y), p.accentColor);
            text.draw(painter, QPointF(o.x() + kInset + markWidth + 10, o.y() + y + 12), p.textColor);
        });
        // The text starts 12 below the mark's top, and the section ends with the lower of the two.
        // The mark is 41.8 high, while a single line of text already reaches 12 + 36.3 = 48.3.
        return y + std::max(mark.height(), 12 + text.height());
    }
    case ShareCardStyle::focus: {
        // The side padding of 20 is used again as the text's offset in the step; the two must
        // agree or the text sits off centre in its box.
        const PosterText text(_texts.quotation, posterFont(20, 600), width - 2 * 20, 20 * 1.6);
        const qreal height = text.height() + 2 * 22;
        _steps.push_back([=](QPainter &painter, QPointF o) {
            fillRounded(painter, QRectF(o.x() + kInset, o.y() + y, width, height), 24, white(0.78));
            text.draw(painter, QPointF(o.x() + kInset + 20, o.y() + y + 22), p.textColor);
        });
        return y + height;
    }
    case ShareCardStyle::magazine: {
        const PosterText text(_texts.quotation, posterFont(28, 800), width, 28 * 1.35);
        _steps.push_back([=](QPainter &painter, QPointF o) { text.draw(painter, QPointF(o.x() + kInset, o.y() + y), p.textColor); });
        return y + text.height();
    }
    }
    return y;
}

qreal PosterRenderer::addComment(qreal y) {
    const qreal width = kWidth - 2 * kInset;
    const PosterPalette p = _palette;
    switch (_options.style) {
    case ShareCardStyle::classic: {
        const PosterText text(_texts.comment, posterFont(16, 400, true), width, 16 * 1.6);
        _steps.push_back([=](QPainter &painter, QPointF o) {
            painter.fillRect(QRectF(o.x() + kInset, o.y() + y, width, 1), p.ruleColor);
            text.draw(painter, QPointF(o.x() + kInset, o.y() + y + 1 + 14), p.subtextColor);
        });
        // The same 1 for the rule and 14 of space as in the step. If they differ, the next section
        // overlaps the text or drifts away from it.
        return y + 1 + 14 + text.height();
    }
    case ShareCardStyle::focus: {
        const PosterText text(_texts.comment, posterFont(15, 400), width - 2 * 18, 15 * 1.55);
        const qreal height = text.height() + 2 * 18;
        _steps.push_back([=](QPainter &painter, QPointF o) {
            fillRounded(painter, QRectF(o.x() + kInset, o.y() + y, width, height), 22, p.strongColor);
            text.draw(painter, QPointF(o.x() + kInset + 18, o.y() + y + 18), p.onStrongColor);
        });
        return y + height;
    }
    case ShareCardStyle::magazine: {
        // Leaves room for the bar of 3 and a gap of 16. The bar is as tall as the text, so it runs
        // along all its lines.
        const PosterText text(_texts.comment, posterFont(16, 400, true), width - 3 - 16, 16 * 1.65);
        _steps.push_back([=](QPainter &painter, QPointF o) {
            painter.fillRect(QRectF(o.x() + kInset, o.y() + y, 3, text.height()), p.accentColor);
            text.draw(painter, QPointF(o.x() + kInset + 3 + 16, o.y() + y), p.subtextColor);
        });
        return y + text.height();
    }
    }
    return y;
}

// Measures the brand block without adding it, because the footers need its size to place it and to
// limit their own texts. The slogan wraps at 144, and the column is at least as wide as the logo.
QSizeF PosterRenderer::brandBlockSize() const {
    const PosterText name(_texts.brandName, posterFont(20, 900, false, false, 1.2), 400, 20 * 1.2);
    const PosterText slogan(_texts.slogan, posterFont(11, 400), 144, 11 * 1.35, Qt::AlignRight);
    // Rounded up because addBrandBlock() lays the same texts out again in exactly this width. A
    // column a fraction too narrow could wrap a line once more and make the height measured here
    // too small.
    const qreal column = std::max({32.0, std::ceil(name.naturalWidth()), std::ceil(slogan.naturalWidth())});
    // Logo 32, gap 4, name 24, gap 2 and slogan 14.85 give 76.85 with one line each; a second
    // slogan line makes it 91.7.
    const qreal columnHeight = 32 + 4 + name.height() + 2 + slogan.height();
    return QSizeF(64 + 10 + column, std::max(64.0, columnHeight));
}

void PosterRenderer::addBrandBlock(QPointF topLeft) {
    const PosterPalette p = _palette;
    const QSizeF size = brandBlockSize();
    const qreal column = size.width() - 64 - 10;
    // Fonts and line heights must stay the same as in brandBlockSize(), whose result gives this
    // block its room.
    const PosterText name(_texts.brandName, posterFont(20, 900, false, false, 1.2), column, 20 * 1.2, Qt::AlignRight);
    const PosterText slogan(_texts.slogan, posterFont(11, 400), column, 11 * 1.35, Qt::AlignRight);
    const QrMatrix qr = _qr;
    // The code sits at the block's bottom, next to the column.
    const QPointF qrBox(topLeft.x(), topLeft.y() + size.height() - 64);
    // The square 4 inside the 64 box, in card coordinates. It is set during layout, so it is known
    // before anything is painted.
    _qrRect = QRectF(qrBox + QPointF(4, 4), QSizeF(56, 56));
    _steps.push_back([=](QPainter &painter, QPointF o) {
        const QRectF box(o + qrBox, QSizeF(64, 64));
        fillRounded(painter, box, 8, p.qrBackgroundColor);
        // Modules on whole device pixels, centred in the 56 square (which holds a quiet zone of at
        // least 10 on every side): a code blurred across pixels would not scan.
        const QRectF code = box.adjusted(4 + 10, 4 + 10, -4 - 10, -4 - 10);
        if (qr.size > 0) {
            painter.save();
            const QTransform transform = painter.deviceTransform();
            const QRect device = transform.mapRect(code).toAlignedRect();
            // Rounded down to whole pixels: at scale 3 the inner square of 36 is 108 pixels, so a
            // code of 29 modules gets 3 pixels for each, 87 in all. With fewer pixels than modules
            // each still gets one, and the code grows beyond the square.
            const int module = std::max(1, std::min(device.width(), device.height()) / qr.size);
            const int side = module * qr.size;
            // QRect::center() rounds down, hence the + 1. For 108 pixels from 0 and a side of 87
            // it gives 53 - 43 + 1 = 11, which leaves 11 pixels before the code and 10 after it.
            const QPoint origin(device.center().x() - side / 2 + 1, device.center().y() - side / 2 + 1);
            // Each module is placed in device pixels and drawn through the painter's own transform (a
            // widget's painter also carries its offset in the window, which a reset would drop).
            const QTransform toLogical = transform.inverted();
            // The cells already lie on pixel edges; smoothing would turn small rounding errors of
            // the mapping into faint seams.
            painter.setRenderHint(QPainter::Antialiasing, false);
            for (int row = 0; row < qr.size; ++row) {
                for (int col = 0; col < qr.size; ++col) {
                    // Light modules are not drawn: the box's fill shows in their place.
                    if (qr.dark(col, row)) {
                        const QRectF cell(origin.x() + col * module, origin.y() + row * module, module, module);
                        painter.fillRect(toLogical.mapRect(cell), p.qrForegroundColor);
                    }
                }
            }
            painter.restore();
        }
        const qreal columnLeft = box.right() + 10;
        const qreal top = o.y() + topLeft.y();
        // Flush with the right edge of the column, like the right-aligned name and slogan below
        // it.
        const QRectF logo(columnLeft + column - 32, top, 32, 32);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(logo, 6, 6);
        painter.setClipPath(clip);
        // Rendered from the vector file at each paint, so the logo stays sharp at a large export
        // scale.
        QSvgRenderer(QStringLiteral(":/icons/app.svg")).render(&painter, logo);
        painter.restore();
        name.draw(painter, QPointF(columnLeft, top + 32 + 4), p.textColor);
        slogan.draw(painter, QPointF(columnLeft, top + 32 + 4 + name.height() + 2), p.subtextColor);
    });
}

qreal PosterRenderer::addFooter(qreal y) {
    const qreal width = kWidth - 2 * kInset;
    const PosterPalette p = _palette;
    const QSizeF brand = brandBlockSize();
    switch (_options.style) {
    case ShareCardStyle::classic: {
        const qreal left = width - brand.width() - 12;
        const PosterText source(_texts.sourceLine, posterFont(15, 700), left, 15 * 1.35);
        const PosterText date(_texts.date, posterFont(12, 400), left, 12 * 1.35);
        const qreal leftHeight = source.height() + 5 + date.height();
        const qreal height = std::max(leftHeight, brand.height());
        _steps.push_back([=](QPainter &painter, QPointF o) {
            // The texts stand on the section's bottom edge, as the brand block does. With 41.45 of
            // text beside a block of 76.85 they start 35.4 down.
            const qreal top = o.y() + y + height - leftHeight;
            source.draw(painter, QPointF(o.x() + kInset, top), p.textColor);
            date.draw(painter, QPointF(o.x() + kInset, top + source.height() + 5), p.subtextColor);
        });
        addBrandBlock(QPointF(kInset + width - brand.width(), y + height - brand.height()));
        return y + height;
    }
    case ShareCardStyle::focus: {
        const qreal inner = width - 2 * 18;
        const PosterText source(_texts.sourceLine, posterFont(15, 800), inner, 15 * 1.35);
        const PosterText date(_texts.date, posterFont(12, 400), inner, 12 * 1.35);
        // From the top: padding, source, gap, date, gap, brand block, padding. The y given to
        // addBrandBlock() repeats this sum up to the block, so both have to change together.
        const qreal height = 18 + source.height() + 4 + date.height() + 16 + brand.height() + 18;
        _steps.push_back([=](QPainter &painter, QPointF o) {
            const QRectF box(o.x() + kInset, o.y() + y, width, height);
            fillRounded(painter, box, 20, white(0.82));
            source.draw(painter, QPointF(box.left() + 18, box.top() + 18), p.textColor);
            date.draw(painter, QPointF(box.left() + 18, box.top() + 18 + source.height() + 4), p.subtextColor);
        });
        // Added after the step above because steps paint in order: the nearly opaque white box
        // would otherwise cover the code and the logo.
        addBrandBlock(QPointF(kInset + width - 18 - brand.width(),
                              y + 18 + source.height() + 4 + date.height() + 16));
        return y + height;
    }
    case ShareCardStyle::magazine: {
        const PosterText source(_texts.sourceLine, posterFont(15, 700), width, 15 * 1.35);
        const PosterText date(_texts.date, posterFont(12, 400), width - brand.width() - 12, 12 * 1.35);
        // Already contains y, so the step adds only the offset to it. The source line has the full
        // width above this row, and the date is centred beside the brand block.
        const qreal rowTop = y + 1 + 14 + source.height() + 4;
        const qreal rowHeight = std::max(date.height(), brand.height());
        _steps.push_back([=](QPainter &painter, QPointF o) {
            painter.fillRect(QRectF(o.x() + kInset, o.y() + y, width, 1), p.ruleColor);
            source.draw(painter, QPointF(o.x() + kInset, o.y() + y + 1 + 14), p.textColor);
            date.draw(painter, QPointF(o.x() + kInset, o.y() + rowTop + (rowHeight - date.height()) / 2),
                      p.subtextColor);
        });
        addBrandBlock(QPointF(kInset + width - brand.width(), rowTop));
        return rowTop + rowHeight;
    }
    }
    return y;
}

// Changes nothing in the renderer, so it can be called again with another offset. The steps run
// after the restore and start from the caller's painter state.
void PosterRenderer::paint(QPainter &painter, QPointF topLeft) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF card(topLeft, QSizeF(kWidth, _height));
    // The shadow: 12 down, blurred over about 24, drawn as rings that fade outwards.
    constexpr int kRings = 12;
    // The largest ring comes first and each smaller one lies on top of it, so the shadow grows
    // denser towards the card.
    for (int i = kRings; i >= 1; --i) {
        // From 18 for the outermost ring down to -4 for the innermost, in steps of 2.
        const qreal spread = 24.0 * i / kRings - 6;
        QColor color = _palette.shadowColor;
        // The outermost ring has 1/72 of the shadow's alpha and the innermost 1/6. All twelve add
        // up to about 1.08 times that alpha, close to its full strength under the card.
        color.setAlphaF(_palette.shadowColor.alphaF() * 2.0 / kRings * (1.0 - qreal(i - 1) / kRings));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(card.translated(0, 12).adjusted(-spread, -spread, spread, spread), 28 + spread,
                                28 + spread);
    }
    QLinearGradient gradient(card.topLeft(), _palette.diagonal ? card.bottomRight() : card.bottomLeft());
    gradient.setColorAt(0, _palette.gradientStart);
    gradient.setColorAt(1, _palette.gradientEnd);
    painter.setBrush(gradient);
    painter.setPen(QPen(_palette.borderColor, 1.2));
    // Drawn in by half the pen's width of 1.2, so the border stays inside the card's rectangle.
    painter.drawRoundedRect(card.adjusted(0.6, 0.6, -0.6, -0.6), 28, 28);
    painter.restore();
    for (const Step &step : _steps) {
        step(painter, topLeft);
    }
}

// The margin on each side is there for the shadow, which reaches 18 beyond the card at the sides
// and 18 + 12 = 30 below it.
QImage PosterRenderer::renderImage(qreal scale) const {
    const QSizeF logical(kWidth + 2 * kExportMargin, _height + 2 * kExportMargin);
    // Rounded up, so a fractional height keeps its last row of pixels.
    QImage image(QSize(int(std::ceil(logical.width() * scale)), int(std::ceil(logical.height() * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the painting does not cover the corners.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Scaling the painter instead of a finished image keeps text sharp, and lets the code's step
    // find the real pixel size.
    painter.scale(scale, scale);
    paint(painter, QPointF(kExportMargin, kExportMargin));
    painter.end();
    return image;
}

// PNG keeps the transparent margin around the card.
QByteArray PosterRenderer::renderPng(qreal scale) const {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    renderImage(scale).save(&buffer, "PNG");
    return bytes;
}

} // namespace pagora
