/*
 * Chooses the font families for a text, sets the text into lines, and reports or draws those
 * lines. `typeset` lays text out with Qt at an enlarged scale, against a one-pixel image whose
 * resolution is raised to match, so that line breaks rest on fine glyph widths. The resulting
 * `TypesetText` owns that layout and divides by the same scale whenever it gives out a measurement
 * or draws. CJK stretches are found before the lines are created, because the face decides the
 * widths that the lines are broken by.
 */
#include "epub_v3/layout/page_typography.h"

#include <QImage>
#include <QPainter>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <map>

namespace pagora::epub {

// The fixed reserve, cut down on low pages to a share of the usable height. A negative height
// counts as zero and reserves nothing.
double PageTypography::firstPageReserve(double usableHeight) {
    return std::clamp(kFirstPageReserve, 0.0, kFirstPageReserveShare * std::max(usableHeight, 0.0));
}

PageTypography::ParagraphIndents PageTypography::paragraphIndents(std::optional<double> textIndentEm,
                                                                  std::optional<double> leftIndentEm,
                                                                  std::optional<double> rightIndentEm,
                                                                  double fontSize) {
    // A missing or negative indent becomes 0 and a large one stops at `maximum`: 2 em at font size
    // 16 is 32 pixels, if the maximum allows it. Infinity and NaN give 0 instead of reaching the
    // clamp, which would let NaN through.
    const auto pixels = [fontSize](std::optional<double> em, double maximum) {
        const double px = em ? *em * fontSize : 0;
        return std::isfinite(px) ? std::clamp(px, 0.0, maximum) : 0.0;
    };
    return {pixels(leftIndentEm, kMaxSideIndent), pixels(rightIndentEm, kMaxSideIndent),
            pixels(textIndentEm, kMaxFirstLineIndent)};
}

// Whole factor that brings the font near 200 device pixels: size 16 gives 200 / 16 = 12.5, cut to
// 12, so 192 pixels. Sizes above 200 would give 0 and are held at 1.
int PageTypography::layoutScale(double fontSize) {
    constexpr double kTargetDevicePixels = 200;
    constexpr int kMaxScale = 100;
    // Written as a negation so that NaN is caught along with zero and negative sizes.
    if (!(fontSize > 0)) {
        return 1;
    }
    return std::clamp(int(kTargetDevicePixels / fontSize), 1, kMaxScale);
}

// The pointer stays valid while the calling thread lives: adding another scale to a `std::map`
// does not move the images already in it.
const QPaintDevice *PageTypography::device(int scale) {
    // One set per thread: a book may be laid out on several threads at once (whole-book tools).
    thread_local std::map<int, QImage> devices;
    auto found = devices.find(scale);
    if (found == devices.end()) {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        // QImage keeps its resolution in dots per metre, and an inch is 0.0254 m.
        const int dotsPerMeter = int(std::lround(kDpi * scale / 0.0254));
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        found = devices.emplace(scale, std::move(image)).first;
    }
    return &found->second;
}

namespace {

// Neutral characters fit either face and are later given the class of their neighbours.
enum class ScriptClass { neutral, cjk, other };

// Ideographs, kana, hangul and bopomofo, and the punctuation and forms made for them.
ScriptClass scriptClass(char32_t c) {
    // The katakana block's middle dot and prolonged sound mark belong to no script in Unicode's tables.
    if ((c >= 0x3000 && c <= 0x303F) || (c >= 0x30A0 && c <= 0x30FF) || (c >= 0x3200 && c <= 0x33FF) ||
        (c >= 0xFE10 && c <= 0xFE1F) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF)) {
        return ScriptClass::cjk;
    }
    switch (QChar::script(c)) {
    // Spaces, digits and general punctuation land here, so they don't break up a stretch of CJK
    // text.
    case QChar::Script_Common:
    case QChar::Script_Inherited:
        return ScriptClass::neutral;
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Bopomofo:
        return ScriptClass::cjk;
    default:
        return ScriptClass::other;
    }
}

} // namespace

bool PageTypography::isCjk(char32_t c) {
    return scriptClass(c) == ScriptClass::cjk;
}

QStringList PageTypography::families(Face face, bool cjkFirst) {
    const QString latin = face == Face::sans ? QStringLiteral("Noto Sans") : QStringLiteral("Noto Serif");
    const QString cjk = face == Face::sans ? QStringLiteral("Noto Sans CJK SC") : QStringLiteral("Noto Serif CJK SC");
    // Text outside CJK stretches names the Latin face alone: symbols it lacks (arrows, maths) come from
    // the system's fallback, not from the CJK face's wide forms.
    return cjkFirst ? QStringList{cjk, latin} : QStringList{latin};
}

// Ranges are half-open UTF-16 offsets, in order and never touching. In "Hi 中文, ok" the comma and
// space follow CJK text and join it, which gives {3, 7}; in "12中" the leading digits take the
// class of the first script found, which gives {0, 3}.
std::vector<std::pair<int, int>> PageTypography::cjkStretches(const QString &text) {
    // Without a CJK character there is no stretch; most texts hold none, and ASCII is looked up in no table.
    const bool anyCjk = std::any_of(text.begin(), text.end(), [](QChar ch) {
        // Surrogates are left to the pass below, which reads them in pairs.
        return ch.unicode() >= 0x80 && (ch.isSurrogate() || scriptClass(ch.unicode()) == ScriptClass::cjk);
    });
    if (!anyCjk) {
        return {};
    }
    // Each character's class; neutral ones take the class of the script before them (at the start, of
    // the first after them).
    const int n = int(text.size());
    std::vector<ScriptClass> classes(size_t(n), ScriptClass::neutral);
    for (int i = 0; i < n;) {
        char32_t c = text.at(i).unicode();
        int width = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            width = 2;
        }
        // Both halves of a surrogate pair get one class, so a stretch cannot begin or end inside a
        // character.
        std::fill_n(classes.begin() + i, width, scriptClass(c));
        i += width;
    }
    const auto firstStrong = std::find_if(classes.begin(), classes.end(),
                                          [](ScriptClass k) { return k != ScriptClass::neutral; });
    // A text of neutral characters alone, such as a lone emoji that passed the check above, counts
    // as not CJK and yields no stretch.
    ScriptClass current = firstStrong == classes.end() ? ScriptClass::other : *firstStrong;
    std::vector<std::pair<int, int>> stretches;
    for (int i = 0; i < n; ++i) {
        if (classes[size_t(i)] != ScriptClass::neutral) {
            current = classes[size_t(i)];
        }
        if (current != ScriptClass::cjk) {
            continue;
        }
        if (!stretches.empty() && stretches.back().second == i) {
            stretches.back().second = i + 1;
        } else {
            stretches.emplace_back(i, i + 1);
        }
    }
    return stretches;
}

// Has to run before the layout's lines are created. A text wholly in one class needs just the base
// font; a mixed text keeps the Latin base and gets a format range over each CJK stretch.
void PageTypography::setFaces(QTextLayout &layout, QFont font, Face face) {
    const std::vector<std::pair<int, int>> stretches = cjkStretches(layout.text());
    const bool allCjk = stretches.size() == 1 && stretches.front() == std::pair{0, int(layout.text().size())};
    font.setFamilies(families(face, allCjk));
    layout.setFont(font);
    if (allCjk || stretches.empty()) {
        // Ranges left from an earlier call would otherwise still override the base font.
        layout.clearFormats();
        return;
    }
    // Only the families are set here; size and style still come from the layout's font.
    QTextCharFormat cjk;
    cjk.setFontFamilies(families(face, true));
    QList<QTextLayout::FormatRange> ranges;
    for (const auto &[start, end] : stretches) {
        ranges.append({start, end - start, cjk});
    }
    layout.setFormats(ranges);
}

// Works as a list of accepted scripts: one character outside it refuses the whole text. A
// precomposed "é" passes, while "e" followed by a combining accent does not. Empty text is
// allowed.
bool PageTypography::allowsLetterSpacing(const QString &text) {
    for (int i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
            category == QChar::Mark_Enclosing || category == QChar::Other_Format) {
            return false; // combining marks and joiners belong to the letter before them
        }
        switch (QChar::script(c)) {
        case QChar::Script_Common:
        case QChar::Script_Latin:
        case QChar::Script_Greek:
        case QChar::Script_Cyrillic:
        case QChar::Script_Armenian:
        case QChar::Script_Georgian:
        case QChar::Script_Han:
        case QChar::Script_Hiragana:
        case QChar::Script_Katakana:
        case QChar::Script_Bopomofo:
        case QChar::Script_Hangul:
            break;
        default:
            return false;
        }
    }
    return true;
}

QFont PageTypography::spacedFor(QFont font, const QString &text) {
    if (font.letterSpacing() != 0 && !allowsLetterSpacing(text)) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    }
    return font;
}

// The size is stored in points, so its pixel size depends on the device: against `device(scale)`
// it comes to `pixelSize * scale`.
QFont PageTypography::font(double pixelSize) {
    QFont f;
    f.setFamilies(families(Face::sans));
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
    setFaces(*layout, layout->font(), Face::sans);
    QTextOption option;
    // A word wider than the line is broken inside rather than running past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(alignment);
    option.setUseDesignMetrics(true);
    layout->setTextOption(option);

    const double box = lineBoxHeight(fontSize, lineHeight) * scale;
    const double width = std::max(maxWidth, 0.0) * scale;
    // The indent never exceeds the width, so the first line's width cannot turn negative.
    const double indent = std::clamp(firstLineIndent * scale, 0.0, width);
    double top = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        const double x = line.lineNumber() == 0 ? indent : 0;
        // The width must be set before the ascent and descent are read, since it is what fills the
        // line with text.
        line.setLineWidth(width - x);
        const double glyphHeight = line.ascent() + line.descent();
        // Centres the glyphs in the line box: a box of 288 with glyphs 228 high leaves 30 above
        // and below. Taller glyphs overhang both edges equally.
        line.setPosition(QPointF(x, top + (box - glyphHeight) / 2));
        // Lines advance by the box whatever fallback font they use; `height` and `positionAt`
        // depend on this even spacing.
        top += box;
    }
    layout->endLayout();
    return TypesetText(std::move(layout), lineBoxHeight(fontSize, lineHeight), scale);
}

// `lineBox` is in unscaled page units, while the layout's own coordinates are `scale` times
// larger.
TypesetText::TypesetText(std::unique_ptr<QTextLayout> layout, double lineBox, int scale)
    : _layout(std::move(layout)), _lineBox(lineBox), _scale(scale) {}
TypesetText::~TypesetText() = default;
TypesetText::TypesetText(TypesetText &&) noexcept = default;
TypesetText &TypesetText::operator=(TypesetText &&) noexcept = default;

// Leaves this object without a layout, so its other methods must not be called afterwards. The
// caller receives coordinates that are still scaled.
std::unique_ptr<QTextLayout> TypesetText::takeLayout() && {
    return std::move(_layout);
}

int TypesetText::lineCount() const {
    return _layout->lineCount();
}

double TypesetText::height() const {
    return _lineBox * lineCount();
}

// `index` must be below `lineCount()`. The end offset still counts trailing whitespace.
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
    // Points above or below the text fall to the first or last line. With a box of 24, y = 50
    // gives 2.08 and so the line at index 2.
    const int index = std::clamp(int(std::floor(point.y() / _lineBox)), 0, count - 1);
    return _layout->lineAt(index).xToCursor(point.x() * k);
}

void TypesetText::draw(QPainter *painter, QPointF topLeft) const {
    const double k = _scale;
    painter->save();
    // Moving before scaling keeps `topLeft` in the painter's own units; the other order would
    // divide it by the scale.
    painter->translate(topLeft);
    painter->scale(1 / k, 1 / k);
    _layout->draw(painter, QPointF(0, 0));
    painter->restore();
}

} // namespace pagora::epub
