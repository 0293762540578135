#pragma once

#include "models/note.h"
#include "services/share_card.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <functional>
#include <vector>

class QPainter;

namespace pagora {

// The fixed colours of one card style.
struct PosterPalette {
    QColor gradientStart;
    QColor gradientEnd;
    // The gradient runs top left to bottom right, or top to bottom.
    bool diagonal = true;
    QColor strongColor;
    QColor onStrongColor;
    QColor accentColor;
    QColor textColor;
    QColor subtextColor;
    QColor ruleColor;
    QColor borderColor;
    QColor shadowColor;
    QColor imageBackdropColor;
    QColor qrBackgroundColor;
    QColor qrForegroundColor;

    static PosterPalette of(ShareCardStyle style);
};

// The modules of the QR code of a text: level L, the smallest version that holds it; row-major, true
// for a dark module. Empty when the text cannot be encoded.
struct QrMatrix {
    int size = 0;
    std::vector<bool> modules;

    static QrMatrix encode(const QString &text);
    bool dark(int x, int y) const { return modules[size_t(y) * size + x]; }
};

// A note card ("poster"), laid out once and painted with QPainter: the header of its style, the note's
// picture, the quotation, the comment and the footer with the brand block and the QR code of the
// product's web site. The live preview and the exported PNG paint the same layout.
class PosterRenderer {
public:
    static constexpr qreal kWidth = 420;
    static constexpr qreal kInset = 24;
    // The transparent margin around the card in an exported picture.
    static constexpr qreal kExportMargin = 24;

    PosterRenderer(const Note &note, ShareCardOptions options, bool appZh,
                   QString qrText = QString());

    const ShareCardTexts &texts() const { return _texts; }
    const PosterPalette &palette() const { return _palette; }
    qreal height() const { return _height; }
    // The QR code's area, in card coordinates.
    QRectF qrRect() const { return _qrRect; }

    // Paints the card with its top-left corner at `topLeft`.
    void paint(QPainter &painter, QPointF topLeft) const;
    // The whole card and its margin at `scale` device pixels per unit, on a transparent background.
    QImage renderImage(qreal scale) const;
    // The same picture as PNG bytes.
    QByteArray renderPng(qreal scale) const;

private:
    // One drawing step at a place of the card.
    using Step = std::function<void(QPainter &, QPointF)>;
    void layOut();
    qreal addHeader(qreal y);
    qreal addPicture(qreal y);
    qreal addQuote(qreal y);
    qreal addComment(qreal y);
    qreal addFooter(qreal y);
    // The brand block placed with its right edge at `right` and its top at `top`; gives its size.
    QSizeF brandBlockSize() const;
    void addBrandBlock(QPointF topLeft);

    ShareCardOptions _options;
    ShareCardTexts _texts;
    PosterPalette _palette;
    QImage _picture;
    QrMatrix _qr;
    std::vector<Step> _steps;
    QRectF _qrRect;
    qreal _height = 0;
};

} // namespace pagora
