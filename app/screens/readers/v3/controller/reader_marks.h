#pragma once

#include "core/date_time.h"
#include "epub_v3/cfi/reading_position.h"
#include "epub_v3/layout/text_pieces.h"
#include "epub_v3/selection/layout_range_map.h"
#include "epub_v3/selection/selection_host_controller.h"
#include "models/reading_annotation.h"
#include "screens/readers/v3/controller/reader_annotation_style_draft.h"
#include "services/epub_search_result.h"

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace pagora {

class DataRepository;
class ReaderDocument;
class ReaderPageWindow;
class ReaderPositionKeeper;
class ReaderReadAloud;
struct ReaderSettings;

// Where one selection lies in the book, made for one action.
struct ReaderSelectionContext {
    epub::SelectionRange selection;
    epub::ReadingSelectionCfiRange cfiRange;
};

// The reader's work on passages of the text: where a selection lies, the book's marks (highlights and
// underlines, each a record in the store, put back on the words they covered), and what is drawn over
// the text (the marks, the active search hit, the unit read aloud). Reports a change of what is drawn
// through highlightsChanged.
class ReaderMarks : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<DateTime()>;

    ReaderMarks(const ReaderDocument &document, const ReaderPageWindow &window,
                const ReaderPositionKeeper &keeper, const ReaderSettings &settings,
                const ReaderReadAloud &readAloud, DataRepository &repository, Clock clock, bool imageBook,
                QObject *parent = nullptr);

    // --- selection
    const std::optional<QString> &selectedText() const { return _selectedText; }
    epub::SelectionHostController *selectionController() { return &_selectionController; }
    void setSelection(const std::optional<QString> &text, const std::optional<epub::SelectionRange> &range);
    std::vector<int> selectionCandidatePageIndexes() const;
    std::optional<ReaderSelectionContext> resolveCurrentSelectionContext(const QString &text) const;
    QString selectionQuestion(const QString &text,
                              const std::optional<ReaderSelectionContext> &context) const;
    void logSelectionAction(const QString &action, const QString &text,
                            const std::optional<ReaderSelectionContext> &context) const;

    // --- marks
    // Reads the book's marks from the store (a failure is logged and leaves none).
    void load();
    const std::vector<ReadingAnnotation> &annotations() const { return _annotations; }
    const std::vector<epub::MarkRange> &annotationRangesForPage(int pageIndex) const;
    std::vector<epub::MarkRange> annotationRangesForChapter(int chapterIndex) const;
    void invalidateAnnotationRangeCache() { _annotationRangeCache.clear(); }
    ReadingAnnotation createAnnotation(const QString &text, const ReaderSelectionContext &context,
                                       const ReaderAnnotationStyleDraft &style);
    ReadingAnnotation updateAnnotationStyle(const ReadingAnnotation &annotation,
                                            const ReaderAnnotationStyleDraft &style);
    void deleteAnnotation(const ReadingAnnotation &annotation);

    // --- what is drawn over the text
    epub::TextHighlights highlightsForPage(int pageIndex) const;
    epub::TextHighlights highlightsForChapter(int chapterIndex) const;
    void setActiveSearchHit(const std::optional<EpubSearchResult> &hit);
    const std::optional<EpubSearchResult> &activeSearchHit() const { return _activeSearchHit; }

signals:
    void highlightsChanged();
    // A mark was made or deleted: the assistant's view of the book is out of date.
    void assistantHomeRefreshRequested();

private:
    std::vector<epub::MarkRange> _markRanges(int chapterIndex, int low, int high) const;
    void _setAnnotations(std::vector<ReadingAnnotation> annotations);

    const ReaderDocument &_document;
    const ReaderPageWindow &_window;
    const ReaderPositionKeeper &_keeper;
    const ReaderSettings &_settings;
    const ReaderReadAloud &_readAloud;
    DataRepository &_repository;
    Clock _clock;
    bool _imageBook = false;
    epub::SelectionHostController _selectionController;
    std::optional<QString> _selectedText;
    // The last non-empty selection and the range its view reported.
    std::optional<std::pair<QString, epub::SelectionRange>> _lastSelection;
    std::vector<ReadingAnnotation> _annotations;
    mutable std::map<int, std::vector<epub::MarkRange>> _annotationRangeCache;
    std::optional<EpubSearchResult> _activeSearchHit;
};

} // namespace pagora
