/*
 * Connects a search field, a status line and a result list to a shared search notifier. Typing
 * hands the query and the book's texts, or a function that searches recognised pages, to the
 * notifier; its changed signal then refreshes the status and the model from its state. The
 * delegate measures and paints each row through one snippet routine, so the row height matches
 * what is drawn. Choosing a row finishes the enclosing bottom sheet with the result list and the
 * row, which the coroutine that showed the sheet returns to its caller.
 */
#include "widgets/reader/reader_search_sheet.h"

#include "epub_v3/layout/text_pieces.h"
#include "l10n/app_localizations.h"
#include "services/image_ocr_search_service.h"
#include "theme/app_scope.h"
#include "widgets/kit_paint.h"
#include "widgets/overlay.h"
#include "widgets/search_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace pagora {

namespace {

constexpr int kTilePaddingH = 16;
constexpr int kTilePaddingV = 10;
constexpr int kSnippetLines = 2;

// The snippet as drawn: line breaks as spaces, the hit in bold on light yellow, at most two lines with an
// ellipsis. Answers the height drawn (nothing is drawn without a painter).
double paintSnippet(QPainter *painter, const QRectF &rect, const EpubSearchResult &result, const TextStyle &style) {
    QString text = result.snippet;
    // One character replaces one character, so the match offsets of the result still point at the
    // hit.
    text.replace(u'\n', u' ');
    QTextLayout layout(text, style.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    QTextLayout::FormatRange hit;
    hit.start = int(result.snippetMatchStart);
    hit.length = int(result.snippetMatchEnd - result.snippetMatchStart);
    hit.format.setFontWeight(700);
    hit.format.setBackground(QColor::fromRgba(epub::kSearchHitFill));
    hit.format.setForeground(QColor::fromRgba(epub::kSearchHitText));
    formats << hit;
    layout.setFormats(formats);
    const QFontMetricsF metrics(style.font());
    const double lineHeight = metrics.height();
    layout.beginLayout();
    int lines = 0;
    int lastStart = 0;
    bool cut = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // One line more than allowed is requested just to learn whether text is left over. With a
        // limit of two, a third valid line sets the cut and is neither placed nor counted.
        if (lines == kSnippetLines) {
            cut = true;
            break;
        }
        line.setLineWidth(rect.width());
        line.setPosition(QPointF(0, lines * lineHeight));
        // Ends up as the start of the last line kept, from which the elided remainder is taken.
        lastStart = line.textStart();
        ++lines;
    }
    layout.endLayout();
    if (painter) {
        painter->save();
        painter->setPen(style.color);
        if (!cut) {
            layout.draw(painter, rect.topLeft());
        } else {
            // The last line ends in an ellipsis: draw the lines before it, then it elided on its own.
            for (int i = 0; i < lines - 1; ++i) {
                layout.lineAt(i).draw(painter, rect.topLeft());
            }
            const QString rest = metrics.elidedText(text.mid(lastStart), Qt::ElideRight, rect.width());
            painter->drawText(QRectF(rect.left(), rect.top() + (lines - 1) * lineHeight, rect.width(), lineHeight),
                              Qt::AlignLeft | Qt::AlignVCenter, rest);
        }
        painter->restore();
    }
    // Counts at least one line, so a row never loses its snippet's height.
    return std::max(1, lines) * lineHeight;
}

} // namespace

// --- model

void ReaderSearchResultModel::setResults(EpubSearchState::Results results) {
    // The same result list again is not a change. A reset would make the view drop its selection
    // and current row for nothing.
    if (results == _results) {
        return;
    }
    beginResetModel();
    _results = std::move(results);
    endResetModel();
}

// The bounds check shared by the model, the delegate and choose(): an invalid index has row -1 and
// yields null. The pointer leads into the held list, so it must not be kept across setResults.
const EpubSearchResult *ReaderSearchResultModel::resultAt(int row) const {
    return row >= 0 && row < int(_results->size()) ? &(*_results)[size_t(row)] : nullptr;
}

int ReaderSearchResultModel::rowCount(const QModelIndex &parent) const {
    // A flat list: rows exist only under the invalid root index.
    return parent.isValid() ? 0 : int(_results->size());
}

QVariant ReaderSearchResultModel::data(const QModelIndex &index, int role) const {
    const EpubSearchResult *result = resultAt(index.row());
    if (!result) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        QString snippet = result->snippet;
        snippet.replace(u'\n', u' ');
        return result->chapterTitle.isEmpty() ? snippet : result->chapterTitle + QStringLiteral(": ") + snippet;
    }
    return {};
}

// --- delegate

QSize ReaderSearchResultDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    // The cast is unchecked, so the view must use a ReaderSearchResultModel directly, without a
    // proxy model between them.
    const auto *model = static_cast<const ReaderSearchResultModel *>(index.model());
    const EpubSearchResult *result = model->resultAt(index.row());
    const ThemeData &theme = AppScope::themeOf(option.widget);
    if (!result) {
        return QSize(0, 0);
    }
    // The floor of 40 keeps the wrapping width positive when the view passes a narrow or empty
    // rectangle. A 360 wide row wraps its text at 328.
    const double width = std::max(40, option.rect.width() - 2 * kTilePaddingH);
    // Padding above and below plus one pixel for the divider. With a title 14 high and two snippet
    // lines of 20 the row comes to 21 + 18 + 40 = 79.
    double height = 2 * kTilePaddingV + 1;
    if (!result->chapterTitle.isEmpty()) {
        height += QFontMetricsF(theme.style(TextRole::labelSmall).font()).height() + 4;
    }
    // Without a painter only the width of the rectangle matters; its height of 1000 is not used.
    height += paintSnippet(nullptr, QRectF(0, 0, width, 1000), *result, theme.style(TextRole::bodyMedium));
    return QSize(option.rect.width(), int(std::ceil(height)));
}

void ReaderSearchResultDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                       const QModelIndex &index) const {
    const auto *model = static_cast<const ReaderSearchResultModel *>(index.model());
    const EpubSearchResult *result = model->resultAt(index.row());
    if (!result) {
        return;
    }
    const ThemeData &theme = AppScope::themeOf(option.widget);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) {
        painter->fillRect(option.rect, withOpacity(theme.scheme.onSurface, 0.05));
    }
    // Takes off the same paddings and divider pixel that sizeHint adds; the two must change
    // together.
    QRectF area = QRectF(option.rect).adjusted(kTilePaddingH, kTilePaddingV, -kTilePaddingH, -kTilePaddingV - 1);
    if (!result->chapterTitle.isEmpty()) {
        const TextStyle label = theme.style(TextRole::labelSmall).withColor(theme.scheme.outline);
        const double h = QFontMetricsF(label.font()).height();
        drawTextLine(*painter, QRectF(area.left(), area.top(), area.width(), h), label, result->chapterTitle);
        area.setTop(area.top() + h + 4);
    }
    paintSnippet(painter, area, *result, theme.style(TextRole::bodyMedium).withColor(theme.scheme.onSurface));
    // QRect::bottom() is the last row of pixels inside the rectangle, so the divider stays within
    // this row.
    painter->fillRect(QRectF(option.rect.left(), option.rect.bottom(), option.rect.width(), 1), theme.divider);
    painter->restore();
}

// --- sheet

ReaderSearchSheet::ReaderSearchSheet(EpubSearchNotifier &notifier, Input input, QWidget *parent)
    : QWidget(parent), _notifier(&notifier), _input(std::move(input)) {
    setObjectName(QStringLiteral("readerSearchSheet"));
    const AppLocalizations &l = AppLocalizations::of(parent ? parent : this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 4, 16, 8);
    layout->setSpacing(8);
    _field = new SearchField(this);
    _field->setPlaceholderText(l.text(QStringLiteral("输入关键词搜索全书"), QStringLiteral("Enter keyword to search")));
    _field->setAccessibleName(l.text(QStringLiteral("搜索"), QStringLiteral("Search")));
    layout->addWidget(_field);
    _status = new QLabel(this);
    _status->setFont(AppScope::themeOf(this).style(TextRole::labelMedium).font());
    layout->addWidget(_status);
    _model = new ReaderSearchResultModel(this);
    _list = new QListView(this);
    _list->setModel(_model);
    // The view does not take ownership of a delegate, so the list is made its parent to have it
    // deleted along.
    _list->setItemDelegate(new ReaderSearchResultDelegate(_list));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Row heights vary with the title and the number of snippet lines, so one measured row cannot
    // stand for the others.
    _list->setUniformItemSizes(false);
    // Lets the view follow the pointer with no button pressed, which the hover tint of the
    // delegate relies on.
    _list->setMouseTracking(true);
    _list->viewport()->setAutoFillBackground(false);
    _list->setAttribute(Qt::WA_TranslucentBackground);
    layout->addWidget(_list, 1);
    connect(_field, &SearchField::textChanged, this, &ReaderSearchSheet::_onTextChanged);
    connect(_list, &QListView::clicked, this, [this](const QModelIndex &index) { choose(index.row()); });
    connect(_list, &QListView::activated, this, [this](const QModelIndex &index) { choose(index.row()); });
    connect(&notifier, &NotifierSignals::changed, this, &ReaderSearchSheet::_refresh);
    // The notifier can already hold a query and its results, so the sheet starts from that state
    // instead of waiting for the next change.
    _refresh();
}

QCoro::Task<std::optional<ReaderSearchSheet::Choice>> ReaderSearchSheet::show(QWidget *anchor, ReaderSearchSheet *sheet) {
    // Opens at 70 % of the window's height; its handle drags it between 40 % and 95 %.
    const QVariant answer = co_await BottomSheet::show(anchor, sheet, SheetHeight{0.7, 0.4, 0.95});
    // A sheet closed without a choice answers with a variant that holds no Choice.
    if (!answer.canConvert<Choice>()) {
        co_return std::nullopt;
    }
    co_return answer.value<Choice>();
}

void ReaderSearchSheet::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Focus is requested from the event loop, once the show event has been handled.
    QTimer::singleShot(0, _field, [field = QPointer<SearchField>(_field)] {
        if (field) {
            field->lineEdit()->setFocus(Qt::OtherFocusReason);
        }
    });
}

// Inserting into a map keeps an entry that is already there, so a chapter sent twice retains its
// first text and breaks. No search is started here; the next change of the query passes on the
// enlarged maps.
void ReaderSearchSheet::addChapterTexts(const std::map<int, QString> &texts,
                                        const std::map<int, std::vector<int>> &breaks, bool complete) {
    _input.chapterTexts.insert(texts.begin(), texts.end());
    _input.chapterBreaks.insert(breaks.begin(), breaks.end());
    _input.textsComplete = complete;
}

QString ReaderSearchSheet::statusText() const {
    return _status->text();
}

void ReaderSearchSheet::_onTextChanged(const QString &text) {
    if (!_notifier) {
        return;
    }
    if (_input.isImageBook) {
        // The function given to the notifier owns a copy of the pages, so it does not depend on
        // the sheet still existing when it runs.
        const std::vector<ImageOcrPage> pages = _input.ocrPages;
        _notifier->searchWith(text, [pages](const QString &query) { return ImageOcrSearchService::search(pages, query); });
    } else {
        _notifier->search(_input.chapterTexts, _input.chapterTitles, text, _input.chapterBreaks, _input.textsComplete);
    }
}

// The status has three cases: a search under way, a finished query with its count, and no query,
// where the empty label is hidden and takes no room in the layout. The list takes whatever results
// the state holds, during a search too.
void ReaderSearchSheet::_refresh() {
    if (!_notifier) {
        return;
    }
    const EpubSearchState &state = _notifier->state();
    const AppLocalizations &l = AppLocalizations::of(this);
    QString status;
    if (state.isSearching) {
        status = l.text(QStringLiteral("搜索…"), QStringLiteral("Search…"));
    } else if (!state.query.isEmpty()) {
        const int count = int(state.results->size());
        status = count == 0 ? l.text(QStringLiteral("未找到匹配内容"), QStringLiteral("No results found"))
                            : l.text(QStringLiteral("共找到 %1 处").arg(count), QStringLiteral("%1 result(s) found").arg(count));
    }
    _status->setText(status);
    _status->setVisible(!status.isEmpty());
    _model->setResults(state.results);
}

void ReaderSearchSheet::choose(int row) {
    if (!_model->resultAt(row)) {
        return;
    }
    if (BottomSheet *sheet = BottomSheet::of(this)) {
        // The row is sent with the model's own list, the one the reader saw. The pair keeps its
        // meaning even if the notifier moves on to other results.
        sheet->finish(QVariant::fromValue(Choice{_model->results(), row}));
    }
}

} // namespace pagora
