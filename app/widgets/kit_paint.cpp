/*
 * Draws the kit's icons, text, input outlines and focus rings, and measures text for layouts.
 * Icons are rendered from SVG once per size, pixel ratio and colour and kept in a process-wide
 * cache. paragraphHeight and drawParagraph share one line-breaking routine, so a height measured
 * for a width fits the text later drawn at that width; the elided variant breaks its own lines,
 * because it stops at a line limit. The text functions restore the painter's state, while
 * paintInputOutline leaves its pen and brush set.
 */
#include "widgets/kit_paint.h"

#include "epub_v3/layout/page_typography.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSvgRenderer>
#include <QTextLayout>
#include <QWidget>
#include <cmath>

namespace pagora {
namespace {

QPixmap tintedIcon(const QString &path, QSize size, qreal dpr, const QColor &color) {
    static QHash<QString, QPixmap> cache;
    // The key holds what the pixels depend on: after the path it reads, for example,
    // |18x18|2|ff102030. The colour includes its alpha, so a faded tint gets an entry of its own.
    const QString key = path + QLatin1Char('|') + QString::number(size.width()) + QLatin1Char('x') +
                        QString::number(size.height()) + QLatin1Char('|') + QString::number(dpr) +
                        QLatin1Char('|') + QString::number(color.rgba(), 16);
    if (auto it = cache.constFind(key); it != cache.constEnd()) {
        return *it;
    }
    // Rendered in device pixels to stay sharp: an 18x18 icon at a ratio of 1.5 becomes a 27x27
    // image.
    QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QSvgRenderer renderer(path);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(image.size())));
        // SourceIn keeps the alpha of the drawn icon and takes the colour from the fill, so the
        // SVG's own colours do not matter, only its coverage.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    // Without the ratio, a 27x27 pixmap meant for an 18x18 icon would be drawn 27 wide.
    pixmap.setDevicePixelRatio(dpr);
    // Tested before the insert, so the cache holds at most 513 pixmaps and then starts afresh.
    // Pixmaps already handed out stay valid, as QPixmap shares its data by reference count.
    if (cache.size() > 512) {
        cache.clear();
    }
    cache.insert(key, pixmap);
    return pixmap;
}

} // namespace

void paintIcon(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color) {
    paintSvgTinted(painter, rect, QStringLiteral(":/icons/") + name + QStringLiteral(".svg"), color);
}

void paintSvgTinted(QPainter &painter, const QRectF &rect, const QString &resourcePath, const QColor &color) {
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize size(qRound(rect.width()), qRound(rect.height()));
    if (size.isEmpty()) {
        return;
    }
    painter.drawPixmap(QPointF(std::round(rect.x()), std::round(rect.y())),
                       tintedIcon(resourcePath, size, dpr, color));
}

namespace {

// The style's font for this text: letter spacing only where it leaves every letter whole.
QFont fontFor(const TextStyle &style, const QString &text) {
    return epub::PageTypography::spacedFor(style.font(), text);
}

} // namespace

void drawTextLine(QPainter &painter, const QRectF &rect, const TextStyle &style, const QString &text,
                  Qt::Alignment alignment) {
    const QFont font = fontFor(style, text);
    const QFontMetricsF metrics(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(style.color);
    // The extra 0.5 keeps a text from being elided when its rectangle is exactly as wide as
    // textWidth gave and rounding takes a fraction off.
    painter.drawText(rect, int(alignment) | Qt::TextSingleLine,
                     metrics.elidedText(text, Qt::ElideRight, rect.width() + 0.5));
    painter.restore();
}

qreal textWidth(const TextStyle &style, const QString &text) {
    return QFontMetricsF(fontFor(style, text)).horizontalAdvance(text);
}

namespace {

// Text with its line breaks ("\n") as QTextLayout's forced breaks.
QString withLineBreaks(QString text) {
    // QTextLayout does not break lines at a newline character by itself. One character replaces
    // one, so text positions stay the same.
    return text.replace(QLatin1Char('\n'), QChar::LineSeparator);
}

// Lays the text out in lines of the given width, each `lineBox` high; gives the lines' count.
int layoutParagraph(QTextLayout &layout, const TextStyle &style, qreal width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFont(fontFor(style, layout.text()));
    const QFontMetricsF metrics(layout.font());
    // A style's line height smaller than the font's own is raised to it, so neighbouring lines do
    // not overlap.
    const qreal box = std::max(style.lineBox(), metrics.height());
    // Half of the extra leading above each line, as a line box centres its glyphs.
    const qreal lead = (box - metrics.height()) / 2.0;
    int count = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With a line box of 24 and a font height of 19, lead is 2.5 and the lines start at 2.5,
        // 26.5 and 50.5.
        line.setPosition(QPointF(0, count * box + lead));
        ++count;
    }
    layout.endLayout();
    return count;
}

} // namespace

qreal paragraphHeight(const TextStyle &style, const QString &text, qreal width) {
    if (text.isEmpty()) {
        return 0;
    }
    QTextLayout layout(withLineBreaks(text));
    const int lines = layoutParagraph(layout, style, width);
    const QFontMetricsF metrics(style.font());
    return lines * std::max(style.lineBox(), metrics.height());
}

void drawParagraph(QPainter &painter, const QRectF &rect, const TextStyle &style, const QString &text,
                   Qt::Alignment alignment) {
    if (text.isEmpty()) {
        return;
    }
    QTextLayout layout(withLineBreaks(text));
    layoutParagraph(layout, style, rect.width());
    painter.save();
    painter.setPen(style.color);
    for (int i = 0; i < layout.lineCount(); ++i) {
        QTextLine line = layout.lineAt(i);
        qreal dx = 0;
        if (alignment & Qt::AlignHCenter) {
            dx = (rect.width() - line.naturalTextWidth()) / 2.0;
        } else if (alignment & Qt::AlignRight) {
            dx = rect.width() - line.naturalTextWidth();
        }
        // The line adds its own position, set in layoutParagraph, so only the alignment shift goes
        // in here. The rectangle's height is not looked at: lines beyond its bottom are still
        // drawn.
        line.draw(&painter, rect.topLeft() + QPointF(dx, 0));
    }
    painter.restore();
}

void applyInputPalette(QWidget *editor, const ThemeData &theme) {
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, theme.scheme.onSurface);
    palette.setColor(QPalette::PlaceholderText, theme.scheme.onSurfaceVariant);
    palette.setColor(QPalette::Highlight, theme.scheme.primary);
    palette.setColor(QPalette::HighlightedText, theme.scheme.onPrimary);
    editor->setPalette(palette);
    editor->setFont(theme.style(TextRole::bodyLarge).font());
}

void paintInputOutline(QPainter &painter, const QRectF &rect, qreal radius, bool focused, const ThemeData &theme) {
    painter.setPen(QPen(focused ? theme.scheme.primary : theme.scheme.outline, focused ? 2.0 : 1.0));
    painter.setBrush(Qt::NoBrush);
    // Moved in by 1, half the focused pen's width, so the line stays within the rectangle and
    // keeps its place when the focus changes its width.
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
}

bool showsFocusRing(const QWidget *control) {
    // The window remembers whether the focus last moved by keyboard (Tab, Backtab, a shortcut);
    // a click clears it, so pointer users see no ring.
    return control->hasFocus() && control->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintFocusRing(QPainter &painter, const QPainterPath &shape, const ThemeData &theme) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(theme.scheme.primary, 2));
    painter.drawPath(shape);
    painter.restore();
}

} // namespace pagora

namespace pagora {

qreal drawParagraphElided(QPainter &painter, const QRectF &rect, const TextStyle &style, const QString &text,
                          int maxLines, Qt::Alignment alignment) {
    if (text.isEmpty() || maxLines <= 0 || rect.width() <= 0) {
        return 0;
    }
    const QFont font = fontFor(style, text);
    const QFontMetricsF metrics(font);
    const qreal box = std::max(style.lineBox(), metrics.height());
    const qreal lead = (box - metrics.height()) / 2.0;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(rect.width());
        // With maxLines 3, the first two passes store wrapped lines and the third finds a size of
        // 2 and takes everything left; elidedText adds an ellipsis only if that rest is too wide.
        // A limit of 1 comes here at once.
        if (lines.size() == maxLines - 1) {
            // The last line takes the rest of the text, elided to the width.
            lines << metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight,
                                        rect.width());
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    painter.save();
    painter.setFont(font);
    painter.setPen(style.color);
    for (int i = 0; i < lines.size(); ++i) {
        const QRectF lineRect(rect.x(), rect.y() + i * box + lead, rect.width(), metrics.height());
        painter.drawText(lineRect,
                         int(alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine,
                         lines[i]);
    }
    painter.restore();
    // Counts the lines really used, so a text of two lines under a limit of 3 gives the height of
    // two.
    return lines.size() * box;
}

} // namespace pagora
