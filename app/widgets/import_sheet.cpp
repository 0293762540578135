/*
 * The sheet's rows are built once, each tied to an entry, and its heading is painted straight onto
 * the sheet above them. show puts the sheet in a BottomSheet, focuses the first row and waits. A
 * clicked row finishes that BottomSheet with its entry as a number, which show turns back into an
 * Entry. A weak process-wide pointer remembers the latest sheet for current().
 */
#include "widgets/import_sheet.h"

#include "l10n/app_localizations.h"
#include "l10n/app_texts.h"
#include "theme/app_scope.h"
#include "widgets/kit_abstract_button.h"
#include "widgets/kit_paint.h"
#include "widgets/overlay.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace pagora {
namespace {

// The heading is painted, not a widget, so the constructor's top margin has to reserve this
// height; change both through this constant.
constexpr int kHeadingHeight = 40;

// A QPointer turns null by itself when the sheet is destroyed, so nothing has to clear it on
// closing.
QPointer<ImportSheet> &shown() {
    static QPointer<ImportSheet> sheet;
    return sheet;
}

// One way of adding books: an icon in a tinted circle, a title and a line below it. The line is
// either text or the document kinds, each with its format glyph.
class ImportRow : public KitAbstractButton {
public:
    ImportRow(const QString &icon, const QString &title, const QString &line, bool kinds, QWidget *parent)
        : KitAbstractButton(parent), _icon(icon), _line(line), _kinds(kinds) {
        // The title is kept as the button's own text, and paintEvent reads it back with text().
        setText(title);
        setAccessibleName(title);
        setAccessibleDescription(line);
        setFixedHeight(72);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &theme = AppScope::themeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Keyboard focus gets the same tint as a hover, and no separate ring is drawn, so this
        // tint is the only sign of which row has the focus.
        const qreal layer = isDown() ? 0.12 : (underMouse() || hasFocus()) ? 0.08 : 0.0;
        if (layer > 0) {
            painter.fillRect(rect(), withOpacity(theme.scheme.onSurface, layer));
        }
        // In the 72 px row the circle spans 14 to 58 vertically and 24 to 68 across; the inset of
        // 10 below leaves a 24 px icon.
        const QRectF circle(24, (height() - 44) / 2.0, 44, 44);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.scheme.secondaryContainer);
        painter.drawEllipse(circle);
        paintIcon(painter, circle.adjusted(10, 10, -10, -10), _icon, theme.scheme.onSecondaryContainer);
        // QRectF::right() is the true edge, unlike QRect's, so the text starts at 68 + 16 = 84 and
        // stops 24 short of the right side.
        const qreal x = circle.right() + 16;
        const qreal w = width() - x - 24;
        const TextStyle title = theme.style(TextRole::titleMedium).withColor(theme.scheme.onSurface);
        const TextStyle line = theme.style(TextRole::bodySmall).withColor(theme.scheme.onSurfaceVariant);
        // Title, a gap of 4 and the line are centred as one block: line boxes of 24 and 16 would
        // start at (72 - 24 - 4 - 16) / 2 = 14.
        const qreal top = (height() - title.lineBox() - 4 - line.lineBox()) / 2;
        drawTextLine(painter, QRectF(x, top, w, title.lineBox()), title, text());
        const QRectF lineBox(x, top + title.lineBox() + 4, w, line.lineBox());
        if (!_kinds) {
            drawTextLine(painter, lineBox, line, _line);
            return;
        }
        // The kinds, each after its glyph.
        qreal at = lineBox.left();
        const qreal glyph = 14;
        // Kinds must be parted by exactly one space; a double space would yield an empty kind,
        // drawn as a lone fallback glyph.
        for (const QString &kind : _line.split(QLatin1Char(' '))) {
            paintSvgTinted(painter, QRectF(at, lineBox.center().y() - glyph / 2, glyph, glyph),
                           glyphFor(kind), theme.scheme.onSurfaceVariant);
            at += glyph + 3;
            drawTextLine(painter, QRectF(at, lineBox.top(), textWidth(line, kind) + 1, lineBox.height()), line, kind);
            at += textWidth(line, kind) + 12;
        }
    }

private:
    // The match is case-sensitive, so kinds are given in lower case. Anything not listed, such as
    // docx, gets the article glyph.
    static QString glyphFor(const QString &kind) {
        if (kind == QLatin1String("txt")) {
            return QStringLiteral(":/format_glyphs/description.svg");
        }
        if (kind == QLatin1String("pdf")) {
            return QStringLiteral(":/format_glyphs/picture_as_pdf.svg");
        }
        if (kind == QLatin1String("epub")) {
            return QStringLiteral(":/format_glyphs/import_contacts.svg");
        }
        return QStringLiteral(":/format_glyphs/article.svg");
    }

    QString _icon;
    // Plain text, or space-separated kinds when _kinds is set.
    QString _line;
    bool _kinds;
};

} // namespace

ImportSheet::ImportSheet(QWidget *parent) : QWidget(parent) {
    const AppLocalizations &l = AppLocalizations::of(parent);
    _heading = l.text(QStringLiteral("放进书架"), QStringLiteral("Add to Shelf"));
    setAccessibleName(_heading);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, kHeadingHeight + 8, 0, 8);
    layout->setSpacing(0);
    // The order of these calls is the order on screen and also the order Up and Down follow
    // through _rows.
    const auto add = [&](Entry entry, ImportRow *row) {
        connect(row, &QAbstractButton::clicked, this, [this, entry] {
            // Looked up at the click because the sheet is constructed before it is put into a
            // BottomSheet. Outside one, a click does nothing.
            if (BottomSheet *sheet = BottomSheet::of(this)) {
                // The entry travels as an int. documents is 0 but still makes a valid QVariant, so
                // show tests validity and not the number.
                sheet->finish(QVariant::fromValue(int(entry)));
            }
        });
        layout->addWidget(row);
        _rows.append(row);
    };
    // With the kinds flag set, this line is split and drawn as glyphs, so it stays the same in
    // both languages.
    add(Entry::documents, new ImportRow(QStringLiteral("folder_open"),
                                        l.text(QStringLiteral("从手机里选"), QStringLiteral("Select from Phone")),
                                        QStringLiteral("txt epub pdf docx"), true, this));
    add(Entry::photos,
        new ImportRow(QStringLiteral("photo_camera"),
                      l.text(QStringLiteral("拍照 / 选照片"), QStringLiteral("Take Photo / Select")),
                      QStringLiteral("jpg/png  ·  ") + l.text(QStringLiteral("支持多张照片合成画册"),
                                                              QStringLiteral("Combine multiple photos into a gallery")),
                      false, this));
    add(Entry::catalogue, new ImportRow(QStringLiteral("download"), l.text(texts::remoteCatalogTitle),
                                        l.text(QStringLiteral("浏览 Vantor 书库，下载后加入本地书架"),
                                               QStringLiteral("Browse the Vantor catalog and add books to your local shelf")),
                                        false, this));
    add(Entry::autoScan, new ImportRow(QStringLiteral("folder_sync"),
                                       l.text(QStringLiteral("扫描目录自动导入"), QStringLiteral("Auto-scan Directory")),
                                       l.text(QStringLiteral("配置目录并自动发现 txt / epub / pdf"),
                                              QStringLiteral("Configure a folder to auto-discover txt / epub / pdf")),
                                       false, this));
    shown() = this;
}

QCoro::Task<std::optional<ImportSheet::Entry>> ImportSheet::show(QWidget *anchor) {
    auto *content = new ImportSheet(anchor);
    // Opened first and awaited later: awaiting here would hold back the focus call until the sheet
    // had closed.
    auto opened = BottomSheet::show(anchor, content);
    // Gives the arrow keys a starting row. content is used only before the await, as the sheet may
    // be gone afterwards.
    content->_rows.first()->setFocus(Qt::OtherFocusReason);
    const QVariant answer = co_await std::move(opened);
    if (!answer.isValid()) {
        co_return std::nullopt;
    }
    co_return Entry(answer.toInt());
}

ImportSheet *ImportSheet::current() {
    return shown();
}

void ImportSheet::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    TextStyle style = theme.style(TextRole::titleLarge).withColor(theme.scheme.onSurface);
    // Changes this local copy only; the theme's style keeps its weight.
    style.weight = 700;
    drawTextLine(painter, QRectF(24, 0, width() - 48, kHeadingHeight), style, _heading);
}

void ImportSheet::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        // With the focus on no row, indexOf gives -1: Down then goes to row 0, and Up gives -2,
        // clamped to 0.
        const int at = int(_rows.indexOf(qobject_cast<QAbstractButton *>(focusWidget())));
        // Clamped, not wrapped: Down on the last of four rows stays at 3.
        const int next = std::clamp(at + (event->key() == Qt::Key_Down ? 1 : -1), 0, int(_rows.size()) - 1);
        _rows[next]->setFocus(Qt::TabFocusReason);
        return;
    }
    // The base class ignores keys it doesn't handle, which lets them travel on to the parent
    // widgets.
    QWidget::keyPressEvent(event);
}

} // namespace pagora
