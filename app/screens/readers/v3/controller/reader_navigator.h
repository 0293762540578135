#pragma once

#include "core/date_time.h"
#include "epub_v3/parser/epub_package.h"
#include "listen/epub_listen_provider.h"
#include "services/epub_search_result.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace pagora {

class ReaderDocument;
class ReaderPageWindow;
class ReaderReadAloud;
class ReaderScrolledMode;
struct ReaderSettings;

enum class ReaderHapticKind { settle, rubberBand };

// Moves the reading position: pages the pager settles on and its scroll gestures (fast turns, haptic
// ticks), links in the text, contents entries, fractions of the book, search hits and the unit read
// aloud. Only the jump asked for last applies. Reports each change through changed(flags) and asks the
// pager to show a display item through viewSyncRequested.
class ReaderNavigator : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<DateTime()>;

    // Faster than this (px/s) a page scroll counts as a fast turn.
    static constexpr double kFastTurnVelocity = 1500;

    ReaderNavigator(ReaderDocument &document, ReaderPageWindow &window, ReaderScrolledMode &scrolled,
                    const ReaderSettings &settings, const ReaderReadAloud &readAloud, Clock clock, bool imageBook,
                    QObject *parent = nullptr);

    // Brings the view to the position: the scrolled column to its offset, the pager to its display item.
    void syncViewport();

    // --- pages
    void handlePageChanged(int index);
    void activatePage(int index);
    void moveReaderToPageIndex(int index);

    // --- page scroll gestures of the pager
    bool isFastPageTurn() const { return _isFastPageTurn; }
    void handleScrollStart(double pixels);
    void handleScrollUpdate(double pixels, bool outOfRange);
    void handleScrollEnd();

    // --- jumps
    void handleInlineLinkTap(const QString &href);
    QCoro::Task<> jumpToTocEntry(epub::TocEntry entry);
    QCoro::Task<> jumpToProgress(double fraction);
    QCoro::Task<> jumpToSearchResult(EpubSearchResult result);
    QCoro::Task<> syncReaderToListenUnit(int chapterIndex, EpubListenSource source, int unitIndex);

signals:
    void changed(unsigned flags);
    // The pager should show this display item (animated: a 280 ms move; else a jump).
    void viewSyncRequested(int displayIndex, bool animated);
    void haptic(ReaderHapticKind kind);

private:
    // Shows a chapter at an offset. Only the jump asked for last applies: one that finishes after a
    // newer one was asked for leaves the position alone.
    // With an anchor, the chapter is shown where the anchor stands when it has it; the answer is then
    // whether it had (none when nothing was shown: a newer jump, or a chapter without pages).
    QCoro::Task<std::optional<bool>> _jumpToChapterOffset(int chapterIndex, int charOffset,
                                                          QString anchor = QString());
    // A link to another file: resolved against the current chapter's href and followed as a contents entry.
    void _followLinkToOtherChapter(const QString &href);
    // Shows an anchor of the current chapter; nothing when the chapter lacks it.
    void _showAnchorInCurrentChapter(const QString &anchor);
    // Makes a page of the window current (by its chapter and index there); false when it is not in the
    // window.
    bool _showChapterPage(int chapterIndex, int pageIndexInChapter);

    ReaderDocument &_document;
    ReaderPageWindow &_window;
    ReaderScrolledMode &_scrolled;
    const ReaderSettings &_settings;
    const ReaderReadAloud &_readAloud;
    Clock _clock;
    bool _imageBook = false;
    int _jumpGeneration = 0;
    bool _isFastPageTurn = false;
    double _lastScrollPixels = 0;
    DateTime _lastScrollSampleAt = DateTime::fromMicrosecondsSinceEpoch(0);
    std::optional<int> _gestureStartPageIndex;
    bool _gestureOverscrolled = false;
    bool _gestureCrossedChapter = false;
    std::optional<int> _lastPageChapterIndex;
};

} // namespace pagora
