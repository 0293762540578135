#pragma once

#include "models/image_ocr_page.h"
#include "providers/epub_search_provider.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QListView;

namespace pagora {

class SearchField;

// The hits of a search as list rows (every hit; the list is not capped).
class ReaderSearchResultModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setResults(EpubSearchState::Results results);
    const EpubSearchState::Results &results() const { return _results; }
    const EpubSearchResult *resultAt(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    EpubSearchState::Results _results = EpubSearchState::noResults();
};

// One hit: the chapter's title (when it has one) over the snippet with the hit in bold on a light yellow
// (at most two lines), and a divider below.
class ReaderSearchResultDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// In-book search: a field (focused on opening), a status line and the hits. Typing searches the texts
// (or, for an image book, the recognised pages as they were when the sheet opened) through the
// reader's search holder, once typing pauses. Choosing a hit closes the sheet with it.
class ReaderSearchSheet : public QWidget {
    Q_OBJECT
public:
    struct Input {
        std::map<int, QString> chapterTexts;
        std::map<int, std::vector<int>> chapterBreaks;
        std::map<int, QString> chapterTitles;
        std::vector<ImageOcrPage> ocrPages;
        bool isImageBook = false;
        // False while the book is still being read: more chapters come with addChapterTexts.
        bool textsComplete = true;
    };
    // A chosen hit: the result list it was chosen from and its row there.
    using Choice = std::pair<EpubSearchState::Results, int>;

    ReaderSearchSheet(EpubSearchNotifier &notifier, Input input, QWidget *parent = nullptr);

    // Shows the sheet over `anchor` and answers the chosen hit, or nothing when it was closed.
    static QCoro::Task<std::optional<Choice>> show(QWidget *anchor, ReaderSearchSheet *sheet);

    // Chapters read since the sheet opened, every one after those it holds: what is typed from now on
    // searches them too (the search under way gets them from its holder).
    void addChapterTexts(const std::map<int, QString> &texts, const std::map<int, std::vector<int>> &breaks,
                         bool complete);

    SearchField *field() const { return _field; }
    QString statusText() const;
    QListView *list() const { return _list; }
    ReaderSearchResultModel *model() const { return _model; }
    // Chooses the hit of a row (as a click does).
    void choose(int row);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _onTextChanged(const QString &text);
    void _refresh();

    QPointer<EpubSearchNotifier> _notifier;
    Input _input;
    SearchField *_field;
    QLabel *_status;
    QListView *_list;
    ReaderSearchResultModel *_model;
};

} // namespace pagora

Q_DECLARE_METATYPE(pagora::ReaderSearchSheet::Choice)
