#pragma once

#include "core/date_time.h"
#include "screens/readers/v3/controller/scrolled_chapter.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace pagora {

class ReaderDocument;
class ReaderPageWindow;
struct ReaderSettings;

// The scrolled reading mode: the current chapter as one column of blocks in a view on screen. Takes the
// block at the reading line as the position, brings blocks to the top, and switches to the next or the
// previous chapter when the column is pulled far enough past its end or its start. Reports each change
// through changed(flags).
class ReaderScrolledMode : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<DateTime()>;

    // Accumulated overscroll (px) that switches to the next or previous chapter.
    static constexpr double kSwitchOverscroll = 120;
    // After a switch, pulls do not switch for this long.
    static constexpr int kCooldownMs = 800;
    // Tries to set the list's position after a switch, the first at once and then this far apart.
    static constexpr int kResetTries = 6;
    static constexpr int kResetRetryMs = 32;
    // The offset asked for when opening the previous chapter at its end: beyond any chapter's length.
    static constexpr int kChapterEndOffset = 1073741824;

    ReaderScrolledMode(const ReaderDocument &document, ReaderPageWindow &window, const ReaderSettings &settings,
                       Clock clock, QObject *parent = nullptr);

    // The block entries of a chapter (empty for a missing one). Only the chapter asked for last is
    // kept, so the reference stays valid until another chapter's entries are asked for.
    const std::vector<ChapterBlockEntry> &chapterBlockEntries(int chapterIndex) const;
    // The scrolled view on screen, or null.
    void setViewport(ScrolledChapterViewport *viewport) { _viewport = viewport; }
    ScrolledChapterViewport *viewport() const { return _viewport; }
    bool isChapterTransitioning() const { return _isChapterTransitioning; }
    bool isBoundaryCoolingDown() const;
    double overscroll() const { return _overscroll; }
    int visibleBlockIndex() const { return _visibleBlockIndex; }
    // The reading mode changed: a switch under way or cooling down is forgotten.
    void reset();

    void handleOverscroll(double pixels);
    void handleScrollMoved();
    void handleScrollEnd();
    void updateVisiblePosition();
    QCoro::Task<> scrollToChapterOffset(int chapterIndex, int charOffset, bool animated = true);
    QCoro::Task<> scrollToCurrentChapterAnchor(const QString &anchorId);

signals:
    void changed(unsigned flags);

private:
    bool _acceptsNotification() const;
    void _handleChapterBoundary();
    QCoro::Task<> _doChapterTransition(bool forward);
    QCoro::Task<> _resetPositionAfterChapterSwitch(bool toEnd);

    const ReaderDocument &_document;
    ReaderPageWindow &_window;
    const ReaderSettings &_settings;
    Clock _clock;
    ScrolledChapterViewport *_viewport = nullptr;
    // The chapter whose entries are kept and its entries (they hold its blocks).
    mutable int _blockEntriesChapter = -1;
    mutable std::vector<ChapterBlockEntry> _blockEntries;
    double _overscroll = 0;
    bool _isChapterTransitioning = false;
    std::optional<DateTime> _boundaryCooldownUntil;
    int _visibleBlockIndex = 0;
};

} // namespace pagora
