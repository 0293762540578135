/*
 * Turns the notes state into a flat list of rows and shows them as cards, with book headers
 * between them when grouping is on. notesListEntries makes the rows, NotesListModel exposes them a
 * page at a time and reads only the notes of exposed rows, and NoteCardDelegate measures and
 * paints them. Measuring and painting share layOutCard, so a row's height follows what is drawn in
 * it. The delegate caches heights and cropped images, which must be dropped when something outside
 * their keys changes. Clicks and activation keys both end in NotesListView::activate, which only
 * emits a signal.
 */
#include "screens/notes/notes_list_view.h"

#include "theme/app_scope.h"
#include "utils/image_format.h"
#include "widgets/kit_paint.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>

namespace pagora {

namespace {

constexpr qreal kSectionGap = 10;
constexpr qreal kItemGap = 12;
constexpr qreal kImageHeight = 150;
constexpr qreal kBarWidth = 4;
constexpr qreal kBarGap = 10;
constexpr int kPreviewLines = 3;

QColor blueGrey(const ThemeData &theme) {
    // The light theme's blue-grey reads poorly on the dark card: its lighter tone there.
    return theme.dark ? QColor(0xFF90A4AE) : QColor(0xFF455A64);
}

QFont fontOf(const ThemeData &theme, TextRole role, int size, int weight) {
    TextStyle style = theme.style(role);
    style.size = size;
    style.weight = weight;
    return style.font();
}

// Key of a cached card height. It joins the note's state with the width, query and theme
// brightness: note 7 at width 300 with query "ab" in the dark theme gives
// "7/<microseconds>/300/abd" followed by the body hash and the tag count. The annotation prefix is
// not part of it, so whoever changes the prefix must clear the heights.
QString cardKey(const Note &note, qreal width, const QString &query, bool dark) {
    return QString::number(note.id) + QLatin1Char('/') +
           QString::number(note.updatedAt.microsecondsSinceEpoch()) + QLatin1Char('/') +
           QString::number(width) + QLatin1Char('/') + query + (dark ? u'd' : u'l') +
           QString::number(qHash(note.bodyJson)) + QString::number(note.tags.size());
}

} // namespace

// Without grouping the result is one card row per filtered note. With grouping a book gives a
// header, followed by its cards only if it is expanded: books with 3 and 2 notes, the first one
// open, give header, 3 cards, header, so 5 rows. Header rows carry note id 0.
QList<NotesListEntry> notesListEntries(const NotesState &state) {
    QList<NotesListEntry> entries;
    const QList<NoteOutline> shown = filteredNotes(state);
    if (!state.groupByBook) {
        entries.reserve(shown.size());
        for (const NoteOutline &note : shown) {
            entries.append(
                NotesListEntry{NotesListEntry::Kind::card, note.bookId, QString(), false, note.id});
        }
        return entries;
    }
    for (const NoteGroup &group : groupedNotes(shown)) {
        const bool expanded = state.expandedGroups.contains(group.bookId);
        entries.append(
            NotesListEntry{NotesListEntry::Kind::header, group.bookId, group.title(), expanded, 0});
        if (expanded) {
            for (int64_t id : group.noteIds) {
                entries.append(
                    NotesListEntry{NotesListEntry::Kind::card, group.bookId, QString(), false, id});
            }
        }
    }
    return entries;
}

NotesListModel::NotesListModel(NotesController &notes, QObject *parent)
    : QAbstractListModel(parent), _notes(notes) {}

// Collects the notes for the first `rows` entries, which must not exceed the size of the list.
// Notes found in `kept` are copied without a new read, and the others are fetched in one call. A
// note that the controller does not return is simply absent from the result, and noteAt covers
// that case. Notes of rows no longer listed are dropped, since the result starts empty.
QHash<int64_t, Note> NotesListModel::readCards(const QList<NotesListEntry> &entries, int rows,
                                               const QHash<int64_t, Note> &kept) const {
    QHash<int64_t, Note> cards;
    std::vector<int64_t> missing;
    for (int row = 0; row < rows; ++row) {
        const NotesListEntry &entry = entries[row];
        if (entry.kind != NotesListEntry::Kind::card) {
            continue;
        }
        if (auto it = kept.constFind(entry.noteId); it != kept.constEnd()) {
            cards.insert(entry.noteId, *it);
        } else {
            missing.push_back(entry.noteId);
        }
    }
    for (Note &note : _notes.notesByIds(missing)) {
        cards.insert(note.id, std::move(note));
    }
    return cards;
}

void NotesListModel::setEntries(QList<NotesListEntry> entries, bool reread) {
    // Keeps as many rows exposed as before, so a refresh does not cut a list the user has scrolled
    // through, but at least one page and no more than exist. With 60 rows exposed and 10 entries
    // left, 10 are exposed.
    const int shown = std::min(int(entries.size()), std::max(_shown, kPageSize));
    // With `reread` nothing is kept, so edited notes are fetched afresh; otherwise cards already
    // held are reused as they are.
    QHash<int64_t, Note> cards = readCards(entries, shown, reread ? QHash<int64_t, Note>() : _cards);
    // A model reset makes the view lose its selection and current row, so it is skipped when rows
    // and notes are unchanged. The notes are read beforehand because this test needs them.
    if (entries == _entries && shown == _shown && cards == _cards) {
        return;
    }
    beginResetModel();
    _entries = std::move(entries);
    _shown = shown;
    _cards = std::move(cards);
    endResetModel();
}

// Stands in an empty note with id 0 when the row has no note, as for a header or a note that could
// not be read. Otherwise the reference points into `_cards`, so it must not be kept past a call
// that replaces them, setEntries or fetchMore.
const Note &NotesListModel::noteAt(int row) const {
    static const Note gone = [] {
        Note note;
        note.id = 0;
        return note;
    }();
    auto it = _cards.constFind(_entries[row].noteId);
    return it != _cards.constEnd() ? *it : gone;
}

// Reports the exposed rows, not all entries; the view asks for the rest through canFetchMore and
// fetchMore. A valid parent has no children because the list is flat.
int NotesListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : _shown;
}

bool NotesListModel::canFetchMore(const QModelIndex &parent) const {
    return !parent.isValid() && _shown < _entries.size();
}

void NotesListModel::fetchMore(const QModelIndex &parent) {
    if (!canFetchMore(parent)) {
        return;
    }
    const int shown = std::min(int(_entries.size()), _shown + kPageSize);
    QHash<int64_t, Note> cards = readCards(_entries, shown, _cards);
    // The range is inclusive and announced before `_shown` changes, as Qt requires. Going from 100
    // exposed rows to 130 inserts rows 100 to 129. The guard above ensures that the range is not
    // empty.
    beginInsertRows(QModelIndex(), _shown, shown - 1);
    _shown = shown;
    _cards = std::move(cards);
    endInsertRows();
}

// Supplies only the text for display and accessibility. The delegate does not paint from it; it
// takes the entry and the note straight from the model.
QVariant NotesListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _shown) {
        return {};
    }
    const NotesListEntry &entry = _entries[index.row()];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return entry.kind == NotesListEntry::Kind::header ? entry.title : noteAt(index.row()).title;
    }
    return {};
}

// Lays the text out twice: a first pass counts the lines, and a second one places them at a fixed
// pitch. If the text needs more than `maxLines`, `_main` keeps all shown lines but the last, and
// `_last` holds that one as a separate elided layout.
CardParagraph::CardParagraph(const QString &text, const QFont &font, qreal width, qreal lineHeight,
                             int maxLines, const QList<TextRange> &highlights, const QColor &highlightText)
    : _lineHeight(lineHeight) {
    // Line breaks of the text stay line breaks in the layout (same length: ranges keep their place).
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextCharFormat marked;
    marked.setBackground(QColor(0xFFFFEB3B));
    marked.setForeground(highlightText);
    // Cuts the highlights to the characters from `from` up to, but not including, `to`, and shifts
    // them to that start. A range at 5 with length 6, cut to 8..20, covers 8 to 11 and becomes
    // start 0, length 3. Ranges wholly outside are left out.
    auto formatsFrom = [&](qsizetype from, qsizetype to) {
        QList<QTextLayout::FormatRange> formats;
        for (const TextRange &range : highlights) {
            const qsizetype start = std::max(range.start, from);
            const qsizetype end = std::min(range.start + range.length, to);
            if (end > start) {
                formats.append(QTextLayout::FormatRange{int(start - from), int(end - start), marked});
            }
        }
        return formats;
    };

    _main = std::make_shared<QTextLayout>(shown, font);
    _main->setFormats(formatsFrom(0, shown.size()));
    QTextOption option;
    // Breaks between words where possible and inside a word that is wider than the line, so a long
    // unbroken string does not run past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    _main->setTextOption(option);
    // Count the lines the whole text needs, up to one more than shown.
    _main->beginLayout();
    int needed = 0;
    qsizetype lastStart = 0;
    // With `maxLines` 3 this makes at most 4 lines; reaching the fourth is enough to know that the
    // text is too long, and the rest is not laid out. On the third line `lastStart` records where
    // the elided line has to begin.
    while (needed <= maxLines) {
        QTextLine line = _main->createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        if (needed == maxLines - 1) {
            lastStart = line.textStart();
        }
        ++needed;
    }
    _main->endLayout();
    if (needed <= maxLines) {
        _lines = needed;
        layOut(*_main, needed, width);
        return;
    }
    // Too long: the first lines as laid out, then the rest of the text elided into the last line.
    _lines = maxLines;
    layOut(*_main, maxLines - 1, width);
    // The last line ends at the next line break, so text from a later paragraph is not pulled into
    // it. Without a further break it takes everything to the end.
    qsizetype lineEnd = shown.indexOf(QChar::LineSeparator, lastStart);
    const QString rest = shown.mid(lastStart, lineEnd < 0 ? -1 : lineEnd - lastStart);
    const QFontMetricsF metrics(font);
    // The ellipsis is added before eliding, so it also appears when this piece fits but more
    // paragraphs follow: "abc" becomes "abc…". The check below makes sure that it is the final
    // character whatever elidedText returned.
    QString elided = metrics.elidedText(rest + QChar(0x2026), Qt::ElideRight, width);
    if (!elided.endsWith(QChar(0x2026))) {
        elided += QChar(0x2026);
    }
    // Counts the characters before the ellipsis, so highlights stop there: "abcd…" keeps 4, and a
    // range reaching further is cut to them.
    const qsizetype kept = elided.size() - 1;
    _last = std::make_shared<QTextLayout>(elided, font);
    _last->setFormats(formatsFrom(lastStart, lastStart + kept));
    _last->setTextOption(option);
    _last->beginLayout();
    QTextLine line = _last->createLine();
    line.setLineWidth(width);
    // Uses the same pitch as layOut: with 3 lines of 24 and a natural line height of 19 it lies at
    // 2 * 24 + 2.5 = 50.5.
    line.setPosition(QPointF(0, (maxLines - 1) * _lineHeight + (_lineHeight - line.height()) / 2));
    _last->endLayout();
}

// Starting the layout again discards the lines of the counting pass. Line i is centred in its slot
// of `_lineHeight`: 19 high in a slot of 24, the second line lies at 24 + 2.5 = 26.5. This gives
// an even pitch whatever height the font reports.
void CardParagraph::layOut(QTextLayout &layout, int lines, qreal width) const {
    layout.beginLayout();
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        line.setPosition(QPointF(0, i * _lineHeight + (_lineHeight - line.height()) / 2));
    }
    layout.endLayout();
}

// In the elided case `_main` holds only the lines before the last, so appending `_last` neither
// repeats nor loses a line.
QString CardParagraph::shownText() const {
    QStringList lines;
    for (int i = 0; i < _main->lineCount(); ++i) {
        const QTextLine line = _main->lineAt(i);
        lines << _main->text().mid(line.textStart(), line.textLength());
    }
    if (_last) {
        lines << _last->text();
    }
    return lines.join(QLatin1Char('|'));
}

void CardParagraph::draw(QPainter &painter, const QPointF &topLeft, const QColor &color) const {
    painter.save();
    // The pen colours the plain text; highlighted stretches bring their own foreground and
    // background through their format.
    painter.setPen(color);
    _main->draw(&painter, topLeft, _main->formats());
    if (_last) {
        _last->draw(&painter, topLeft, _last->formats());
    }
    painter.restore();
}

NoteCardDelegate::NoteCardDelegate(QListView *view) : QStyledItemDelegate(view), _view(view) {}

// Only drops the measured heights. The view is not asked to lay out again, so that is left to the
// caller.
void NoteCardDelegate::setQuery(const QString &query) {
    if (query != _query) {
        _query = query;
        _heights.clear();
    }
}

void NoteCardDelegate::setAnnotationPrefix(const QString &prefix) {
    if (prefix != _annotationPrefix) {
        _annotationPrefix = prefix;
        // Needed for correct heights, not just to save memory: the prefix is missing from the
        // cache key, and a longer one may wrap the comment onto another line.
        _heights.clear();
    }
}

void NoteCardDelegate::clearCaches() {
    _heights.clear();
    _images.clear();
}

// `size` is in device pixels and is part of the key, so another width or screen scale makes its
// own entry. Bytes that do not decode are cached as a null image, which avoids decoding them again
// at the next repaint.
QImage NoteCardDelegate::previewImage(const QByteArray &bytes, const QSize &size) const {
    const QString key = QString::number(qHash(bytes)) + QLatin1Char('/') + QString::number(size.width()) +
                        QLatin1Char('x') + QString::number(size.height());
    if (QImage *cached = _images.object(key)) {
        return *cached;
    }
    QImage image = imageFromBytes(bytes);
    if (!image.isNull()) {
        // Cropped to fill: scale by the larger ratio, keep the middle.
        image = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // A 400 by 400 picture for a 300 by 150 box is first scaled to 300 by 300, then cut from y
        // = (300 - 150) / 2 = 75.
        image = image.copy((image.width() - size.width()) / 2, (image.height() - size.height()) / 2,
                           size.width(), size.height());
    }
    // The cache owns the new object and may evict it, so the local image is returned instead of a
    // pointer into the cache.
    _images.insert(key, new QImage(image));
    return image;
}

// Walks the sections from top to bottom and returns the height of the content without padding.
// With a null painter it only measures. Any change to `y` must therefore happen outside the
// painter checks, or the measured row and the painted card would differ.
qreal NoteCardDelegate::layOutCard(const Note &note, qreal width, const ThemeData &theme, QPainter *painter,
                                   QPointF origin) const {
    qreal y = 0;
    bool first = true;
    // Adds space only between sections: the first one present starts at the top, whichever it is,
    // so a card without a title has no empty strip there.
    auto gap = [&](qreal amount) {
        if (!first) {
            y += amount;
        }
        first = false;
    };
    const QColor onSurface = theme.scheme.onSurface;
    const QColor highlightText = QColor(0, 0, 0, int(0.87 * 255));

    if (!note.title.isEmpty()) {
        gap(kSectionGap);
        TextStyle style = theme.style(TextRole::titleMedium);
        style.weight = 700;
        style.color = onSurface;
        const qreal line = style.lineBox();
        if (painter) {
            drawTextLine(*painter, QRectF(origin.x(), origin.y() + y, width, line), style, note.title);
        }
        y += line;
    }

    const QList<NotePreviewItem> items = notePreviewItems(note);
    if (!items.isEmpty()) {
        gap(kSectionGap);
        bool firstItem = true;
        for (const NotePreviewItem &item : items) {
            if (!firstItem) {
                y += kItemGap;
            }
            firstItem = false;
            if (item.kind == NotePreviewItem::Kind::image) {
                if (painter) {
                    const qreal dpr = painter->device()->devicePixelRatioF();
                    // The picture is prepared at screen resolution: a width of 300 at ratio 2 asks
                    // for 600 by 300 pixels, and setting the ratio on the result makes it draw at
                    // 300 by 150.
                    const QSize pixels(int(std::round(width * dpr)), int(std::round(kImageHeight * dpr)));
                    QImage image = previewImage(item.image, pixels);
                    image.setDevicePixelRatio(dpr);
                    QPainterPath clip;
                    const QRectF box(origin.x(), origin.y() + y, width, kImageHeight);
                    clip.addRoundedRect(box, 8, 8);
                    painter->save();
                    painter->setClipPath(clip);
                    // The background is painted first, so an undecodable or transparent picture
                    // still shows a filled box.
                    painter->fillRect(box, theme.scheme.surfaceContainerHighest);
                    painter->drawImage(box.topLeft(), image);
                    painter->restore();
                }
                // The height is the same whatever the picture holds, so measuring a card never has
                // to decode it.
                y += kImageHeight;
                continue;
            }
            const bool ocr = item.kind == NotePreviewItem::Kind::ocrText;
            const int size = ocr ? 15 : 16;
            const QFont font = fontOf(theme, TextRole::bodyLarge, size, 400);
            // The bar and its gap take 14 from the width, leaving 286 of 300. At size 16 the pitch
            // is 24, so the preview is at most 72 high; recognised text at 15 gets 22.5 and at
            // most 67.5.
            const CardParagraph paragraph(item.text, font, width - kBarWidth - kBarGap, size * 1.5,
                                          kPreviewLines, highlightRanges(item.text, _query), highlightText);
            if (painter) {
                painter->save();
                painter->setPen(Qt::NoPen);
                painter->setBrush(theme.scheme.primary);
                painter->drawRoundedRect(QRectF(origin.x(), origin.y() + y, kBarWidth, paragraph.height()), 2,
                                         2);
                painter->restore();
                paragraph.draw(*painter, QPointF(origin.x() + kBarWidth + kBarGap, origin.y() + y),
                               ocr ? blueGrey(theme) : onSurface);
            }
            y += paragraph.height();
        }
    }

    if (const std::optional<QString> comment = note.comment()) {
        gap(kSectionGap);
        // The highlights are computed on the prefixed line, not on the bare comment, because their
        // positions must match the text that is drawn.
        const QString line = _annotationPrefix + *comment;
        const QFont font = fontOf(theme, TextRole::bodyMedium, 14, 400);
        const CardParagraph paragraph(line, font, width, 14 * 1.5, kPreviewLines,
                                      highlightRanges(line, _query), highlightText);
        if (painter) {
            paragraph.draw(*painter, QPointF(origin.x(), origin.y() + y), blueGrey(theme));
        }
        y += paragraph.height();
    }

    if (!note.tags.empty()) {
        gap(kSectionGap);
        TextStyle style = theme.style(TextRole::labelSmall);
        style.color = onSurface;
        style.letterSpacing.reset();
        const qreal height = 22;
        qreal x = 0;
        qreal rowTop = y;
        for (const Tag &tag : note.tags) {
            const qreal w = std::min(width, std::ceil(textWidth(style, tag.name)) + 16);
            // Starts a new row when the tag does not fit, but never before the first tag of a row.
            // At width 200, tags of 90, 80 and 60 start at 0, 96 and then 182; 182 + 60 exceeds
            // 200, so the third moves to the next row, 28 lower, and the section is 50 high.
            if (x > 0 && x + w > width) {
                x = 0;
                rowTop += height + 6;
            }
            if (painter) {
                const QRectF box(origin.x() + x, origin.y() + rowTop, w, height);
                painter->save();
                painter->setPen(Qt::NoPen);
                painter->setBrush(withOpacity(QColor::fromRgba(quint32(tag.colorCode)), 0.3));
                painter->drawRoundedRect(box, 6, 6);
                painter->restore();
                drawTextLine(*painter, box.adjusted(8, 0, -8, 0), style, tag.name);
            }
            x += w + 6;
        }
        y = rowTop + height;
    }

    gap(kSectionGap);
    TextStyle meta = theme.style(TextRole::labelMedium);
    meta.color = theme.scheme.onSurfaceVariant;
    const qreal metaLine = meta.lineBox();
    if (painter) {
        const QString time = formatNoteCardTime(note.createdAt);
        const qreal timeWidth = std::ceil(textWidth(meta, time));
        // The time is measured first and keeps its full width; the source gets what is left less a
        // gap of 12, so 228 of 300 beside a time of 60.
        drawTextLine(*painter, QRectF(origin.x(), origin.y() + y, width - timeWidth - 12, metaLine), meta,
                     noteCardSource(note));
        drawTextLine(*painter, QRectF(origin.x() + width - timeWidth, origin.y() + y, timeWidth, metaLine),
                     meta, time, Qt::AlignRight | Qt::AlignVCenter);
    }
    y += metaLine;
    return y;
}

void NoteCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const {
    // The cast is unchecked, here and in sizeHint: the delegate works only on indexes that come
    // directly from a NotesListModel, not through a proxy.
    const auto *model = static_cast<const NotesListModel *>(index.model());
    const NotesListEntry &entry = model->entryAt(index.row());
    const ThemeData &theme = AppScope::themeOf(_view);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool focused = option.state.testFlag(QStyle::State_HasFocus) && _view->hasFocus();
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    if (entry.kind == NotesListEntry::Kind::header) {
        const QRectF box = QRectF(option.rect).adjusted(kOuterMargin, 2, -kOuterMargin, -2);
        if (hovered) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(withOpacity(theme.scheme.onSurface, 0.06));
            painter->drawRoundedRect(box, 12, 12);
        }
        TextStyle style = theme.style(TextRole::titleSmall);
        style.color = theme.scheme.onSurface;
        drawTextLine(*painter, box.adjusted(12, 0, -44, 0), style, entry.title);
        paintIcon(*painter, QRectF(box.right() - 36, box.center().y() - 12, 24, 24),
                  entry.expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                  theme.scheme.onSurfaceVariant);
        if (focused) {
            QPainterPath ring;
            ring.addRoundedRect(box, 12, 12);
            paintFocusRing(*painter, ring, theme);
        }
        painter->restore();
        return;
    }
    // The 6 pixels above and below make up the 12 that sizeHint adds to a card's height; change
    // both together.
    const QRectF card = QRectF(option.rect).adjusted(kOuterMargin, 6, -kOuterMargin, -6);
    QPainterPath shape;
    shape.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), ThemeData::kCardRadius, ThemeData::kCardRadius);
    painter->setPen(QPen(theme.cardBorder, ThemeData::kCardBorderWidth));
    painter->setBrush(theme.card);
    painter->drawPath(shape);
    if (hovered || option.state.testFlag(QStyle::State_Selected)) {
        // Selection takes precedence over hover: a row that is both gets 0.08, not the sum.
        painter->fillPath(shape, withOpacity(theme.scheme.primary,
                                             option.state.testFlag(QStyle::State_Selected) ? 0.08 : 0.04));
    }
    if (focused) {
        paintFocusRing(*painter, shape, theme);
    }
    layOutCard(model->noteAt(index.row()), card.width() - 2 * kPadding, theme, painter,
               card.topLeft() + QPointF(kPadding, kPadding));
    painter->restore();
}

QSize NoteCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const {
    const auto *model = static_cast<const NotesListModel *>(index.model());
    const NotesListEntry &entry = model->entryAt(index.row());
    const int width = _view->viewport()->width();
    if (entry.kind == NotesListEntry::Kind::header) {
        return QSize(width, kHeaderHeight);
    }
    const ThemeData &theme = AppScope::themeOf(_view);
    const qreal inner = width - 2 * kOuterMargin - 2 * kPadding;
    const Note &note = model->noteAt(index.row());
    const QString key = cardKey(note, inner, _query, theme.dark);
    auto it = _heights.find(key);
    if (it == _heights.end()) {
        // The floor of 40 keeps the layout width positive while the view is still very narrow or
        // has no real size yet.
        const qreal content = layOutCard(note, std::max<qreal>(inner, 40), theme, nullptr, QPointF());
        it = _heights.insert(key, int(std::ceil(content + 2 * kPadding + 12)));
    }
    return QSize(width, *it);
}

NotesListView::NotesListView(NotesController &notes, QWidget *parent) : QListView(parent) {
    _model = new NotesListModel(notes, this);
    _delegate = new NoteCardDelegate(this);
    setModel(_model);
    setItemDelegate(_delegate);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Mouse tracking and the hover attribute let the view follow the pointer without a pressed
    // button, which the delegate's hover tint relies on.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    connect(this, &QListView::clicked, this, &NotesListView::activate);
}

void NotesListView::activate(const QModelIndex &index) {
    if (!index.isValid()) {
        return;
    }
    const NotesListEntry &entry = _model->entryAt(index.row());
    if (entry.kind == NotesListEntry::Kind::header) {
        emit headerActivated(entry.bookId);
    } else if (const Note &note = _model->noteAt(index.row()); note.id == entry.noteId) {
        emit noteActivated(note);
    }
}

void NotesListView::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    // Card heights follow the width.
    doItemsLayout();
}

void NotesListView::keyPressEvent(QKeyEvent *event) {
    // These keys are taken before QListView sees them and follow the same path as a click. Without
    // a current row activate returns at once, yet the key still counts as handled.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        activate(currentIndex());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void NotesListView::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange) {
        // The height key knows only dark or light, so two themes of equal brightness would share
        // entries; clearing makes the layout below measure again.
        _delegate->clearCaches();
        doItemsLayout();
    }
    QListView::changeEvent(event);
}

} // namespace pagora
