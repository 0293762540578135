#include "epub_v3/layout/page_typography.h"

#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <map>

namespace pagora::epub {

double PageTypography::firstPageReserve(double usableHeight) {
    return std::clamp(kFirstPageReserve, 0.0, kFirstPageReserveShare * std::max(usableHeight, 0.0));
}

PageTypography::ParagraphIndents PageTypography::paragraphIndents(std::optional<double> textIndentEm,
                                                                  std::optional<double> leftIndentEm,
                                                                  std::optional<double> rightIndentEm,
                                                                  double fontSize) {
    const auto pixels = [fontSize](std::optional<double> em, double maximum) {
        const double px = em ? *em * fontSize : 0;
        return std::isfinite(px) ? std::clamp(px, 0.0, maximum) : 0.0;
    };
    return {pixels(leftIndentEm, kMaxSideIndent), pixels(rightIndentEm, kMaxSideIndent),
            pixels(textIndentEm, kMaxFirstLineIndent)};
}

int PageTypography::layoutScale(double fontSize) {
    constexpr double kTargetDevicePixels = 200;
    constexpr int kMaxScale = 100;
    if (!(fontSize > 0)) {
        return 1;
    }
    return std::clamp(int(kTargetDevicePixels / fontSize), 1, kMaxScale);
}

const QPaintDevice *PageTypography::device(int scale) {
    static std::map<int, QImage> devices;
    auto found = devices.find(scale);
    if (found == devices.end()) {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        const int dotsPerMeter = int(std::lround(kDpi * scale / 0.0254));
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        found = devices.emplace(scale, std::move(image)).first;
    }
    return &found->second;
}

QFont PageTypography::font(double pixelSize) {
    QFont f;
    // setPixelSize takes whole pixels only; points against the fine device keep the fraction.
    f.setPointSizeF(pixelSize * 72.0 / kDpi);
    // Latin and other scripts that read correctly unshaped skip kerning and ligatures: shaping them took
    // three quarters of a book's layout time. Scripts that need shaping (Arabic, Indic) are still shaped.
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

TypesetText PageTypography::typeset(const QString &text, double fontSize, double lineHeight, double maxWidth,
                                    double firstLineIndent, Qt::Alignment alignment) {
    // QTextLayout breaks lines only at U+2028; a line feed becomes one (same length, same offsets).
    QString laidOut = text;
    laidOut.replace(u'\n', QChar::LineSeparator);
    const int scale = layoutScale(fontSize);
    auto layout = std::make_unique<QTextLayout>(laidOut, font(fontSize), device(scale));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(alignment);
    option.setUseDesignMetrics(true);
    layout->setTextOption(option);

    const double box = lineBoxHeight(fontSize, lineHeight) * scale;
    const double width = std::max(maxWidth, 0.0) * scale;
    const double indent = std::clamp(firstLineIndent * scale, 0.0, width);
    double top = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        const double x = line.lineNumber() == 0 ? indent : 0;
        line.setLineWidth(width - x);
        const double glyphHeight = line.ascent() + line.descent();
        line.setPosition(QPointF(x, top + (box - glyphHeight) / 2));
        top += box;
    }
    layout->endLayout();
    return TypesetText(std::move(layout), lineBoxHeight(fontSize, lineHeight), scale);
}

TypesetText::TypesetText(std::unique_ptr<QTextLayout> layout, double lineBox, int scale)
    : _layout(std::move(layout)), _lineBox(lineBox), _scale(scale) {}
TypesetText::~TypesetText() = default;
TypesetText::TypesetText(TypesetText &&) noexcept = default;
TypesetText &TypesetText::operator=(TypesetText &&) noexcept = default;

std::unique_ptr<QTextLayout> TypesetText::takeLayout() && {
    return std::move(_layout);
}

int TypesetText::lineCount() const {
    return _layout->lineCount();
}

double TypesetText::height() const {
    return _lineBox * lineCount();
}

TextLineMetrics TypesetText::lineMetrics(int index) const {
    const double k = _scale;
    const QTextLine line = _layout->lineAt(index);
    TextLineMetrics m;
    m.ascent = line.ascent() / k;
    m.baseline = (line.y() + line.ascent()) / k;
    m.left = line.naturalTextRect().left() / k;
    m.width = line.naturalTextWidth() / k;
    m.height = _lineBox;
    m.start = line.textStart();
    m.end = line.textStart() + line.textLength();
    return m;
}

int TypesetText::positionAt(QPointF point) const {
    const double k = _scale;
    const int count = lineCount();
    if (count == 0) {
        return 0;
    }
    const int index = std::clamp(int(std::floor(point.y() / _lineBox)), 0, count - 1);
    return _layout->lineAt(index).xToCursor(point.x() * k);
}

void TypesetText::draw(QPainter *painter, QPointF topLeft) const {
    const double k = _scale;
    painter->save();
    painter->translate(topLeft);
    painter->scale(1 / k, 1 / k);
    _layout->draw(painter, QPointF(0, 0));
    painter->restore();
}

} // namespace pagora::epub
