/*
 * Shows the table of contents as a scrolling column of buttons and finishes the surrounding bottom
 * sheet with the index of the row clicked. Tiles are made in the order of the rows, so that index
 * also points into the list the caller passed in. The tiles' size hints set their height in the
 * column and add up to the height the sheet asks for.
 */
#include "screens/readers/v3/reader_toc_sheet.h"

#include "l10n/app_localizations.h"
#include "theme/app_scope.h"
#include "widgets/kit_paint.h"
#include "widgets/overlay.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace pagora {

namespace {

constexpr int kOneLineHeight = 56;
constexpr int kTwoLineHeight = 64;

} // namespace

ReaderTocTile::ReaderTocTile(const TocRow &row, QWidget *parent) : KitAbstractButton(parent), _row(row) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // paintEvent draws title() itself; the button's text is set because Qt offers it to assistive
    // tools as the button's name.
    setText(title());
}

QString ReaderTocTile::title() const {
    return _row.entry.title.isEmpty() ? AppLocalizations::of(this).text(QStringLiteral("未命名章节"),
                                                                        QStringLiteral("Unnamed Chapter"))
                                      : _row.entry.title;
}

QSize ReaderTocTile::sizeHint() const {
    return QSize(320, _row.entry.href.isEmpty() ? kOneLineHeight : kTwoLineHeight);
}

void ReaderTocTile::changeEvent(QEvent *event) {
    // The fallback for an untitled chapter depends on the language, which is looked up through
    // this widget and so may change with its parent.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
        setText(title());
    }
    KitAbstractButton::changeEvent(event);
}

void ReaderTocTile::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown() || isHovered()) {
        painter.fillRect(rect(), withOpacity(theme.scheme.onSurface, isDown() ? 0.12 : 0.08));
    }
    if (showsFocusRing(this)) {
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
        paintFocusRing(painter, ring, theme);
    }
    const QRectF text = QRectF(rect()).adjusted(indent(), 0, -16, 0);
    const TextStyle titleStyle = theme.style(TextRole::bodyLarge).withColor(theme.scheme.onSurface);
    if (subtitle().isEmpty()) {
        drawTextLine(painter, text, titleStyle, title());
        return;
    }
    const TextStyle subStyle = theme.style(TextRole::bodyMedium).withColor(theme.scheme.onSurfaceVariant);
    const qreal titleBox = titleStyle.lineBox();
    // Centres the two lines as one block: in a height of 64, line boxes of 24 and 20 would leave
    // 10 px above and below.
    const qreal top = (height() - titleBox - subStyle.lineBox()) / 2;
    drawTextLine(painter, QRectF(text.left(), top, text.width(), titleBox), titleStyle, title());
    drawTextLine(painter, QRectF(text.left(), top + titleBox, text.width(), subStyle.lineBox()), subStyle,
                 subtitle());
}

ReaderTocSheet::ReaderTocSheet(std::vector<TocRow> rows, QWidget *parent)
    : QWidget(parent), _rows(std::move(rows)), _scroll(new QScrollArea(this)) {
    setAccessibleName(AppLocalizations::of(this).text(texts::readerContents));
    auto *list = new QWidget();
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    for (size_t i = 0; i < _rows.size(); ++i) {
        auto *tile = new ReaderTocTile(_rows[i], list);
        listLayout->addWidget(tile);
        _tiles.append(tile);
        // The bottom sheet is looked up at the click, not at construction, when this widget may
        // not be inside one yet. Outside a bottom sheet a click does nothing.
        connect(tile, &QAbstractButton::clicked, this, [this, i] {
            if (BottomSheet *sheet = BottomSheet::of(this)) {
                sheet->finish(int(i));
            }
        });
    }
    // Takes up spare height, so that a short list stays together at the top.
    listLayout->addStretch(1);
    _scroll->setWidget(list);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget, which turns the background fill on for the widget it is given.
    list->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_scroll);
}

QSize ReaderTocSheet::sizeHint() const {
    // The list's own height, up to nine sixteenths of the window (the sheet's handle included).
    int content = 0;
    for (const ReaderTocTile *tile : _tiles) {
        content += tile->sizeHint().height();
    }
    const QWidget *host = BottomSheet::of(this) ? BottomSheet::of(this)->parentWidget() : nullptr;
    // For a host 800 px high the limit is 450 less the handle area and 16; without a host it is
    // 480.
    const int limit = host ? host->height() * 9 / 16 - BottomSheet::kHandleArea - 16 : 480;
    // The one-line height is applied last, so an empty list or a very low window still leaves room
    // for one row.
    return QSize(BottomSheet::kMaxWidth, std::max(kOneLineHeight, std::min(content, limit)));
}

} // namespace pagora
