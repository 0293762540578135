#pragma once

#include "epub_v3/render/bound_selection_area.h"
#include "epub_v3/render/page_painter.h"
#include "screens/readers/v3/controller/scrolled_chapter.h"

#include <QAbstractScrollArea>
#include <QPointer>
#include <QTimer>
#include <map>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace pagora {

class EpubV3ReaderController;
class ReaderTextActions;
class V3ImageBlock;

// The scrolled reading body: the current chapter as one column of its blocks (the book's title, then
// every block entry in order), laid out at the reader's type in the widths of the viewport and painted
// as it scrolls. Texts keep their chapter offsets (the offsets pages use), so selection, links and the
// reading position address the same characters in both modes.
//
// Scrolling is the desktop's own: touchpad pixel deltas move the column by exactly their pixels, a wheel
// notch by the desktop's wheel lines (of the reader's line height), keys by a line or a screen; nothing
// keeps moving after the input stops. Pulling on past the chapter's end or start adds up; the controller
// switches chapters when the pull passes 120 px within one gesture, which ends on its end phase or after
// 120 ms without input. Images are laid out at a placeholder height until their size is read (near the
// viewport); a block that grows keeps the text in view where it was.
class ScrolledChapterView : public QAbstractScrollArea,
                            public epub::SelectableRegion,
                            public ScrolledChapterViewport {
    Q_OBJECT
public:
    static constexpr int kScrollToMs = 260;
    static constexpr int kGestureIdleMs = 120;
    static constexpr double kImagePlaceholderHeight = 120;
    // Images are sized this far above and below the viewport.
    static constexpr double kCacheExtent = 2000;

    ScrolledChapterView(EpubV3ReaderController *controller, V3ImageBlock *images, QWidget *parent = nullptr);
    ~ScrolledChapterView() override;

    // The chapter laid out (−1 before the first layout).
    int chapterIndex() const { return _chapterIndex; }
    // The table of block tops: a block's top in the column, by key.
    std::optional<double> blockTop(const QString &key) const;
    double contentHeight() const { return _contentHeight; }
    int scrollPosition() const;
    // The laid-out texts, links and images, in column coordinates.
    const epub::PageHitMap &hitMap() const { return _hits; }
    // The running scroll of scrollBlockToTop (tests drive it to its end).
    QVariantAnimation *scrollAnimation() const { return _scrollTo; }
    // Reads the sizes of the images near the viewport now (else done once the event loop is idle).
    void resolveImageSizes();
    // Lays the chapter out again (theme or type changed).
    void invalidate();

    // ScrolledChapterViewport
    double viewportExtent() const override;
    bool hasExtents() const override;
    std::optional<double> blockTopInViewport(const QString &key) const override;
    void jumpToExtent(bool toEnd) override;
    bool scrollBlockToTop(const QString &key, bool animated, std::optional<int> charOffset = std::nullopt) override;
    std::optional<std::pair<int, int>> topLineRange() const override;

    std::optional<QString> selectedPlainText() const override;
    std::optional<epub::SelectionRange> selectedRange() const override;
    void clearSelection() override;
    // Clicks, image actions and Escape in the column (its signals reach the screen).
    ReaderTextActions *textActions() const { return _actions; }
    // The marks and highlights drawn over the chapter.
    const epub::TextHighlights &highlights() const { return _highlights; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    enum class Kind { paragraph, heading, list, quote, divider, image, table, other };
    // One block entry laid out at the column's left and its own top.
    struct Block {
        QString key;
        Kind kind = Kind::other;
        double height = 0;
        double gapBelow = 14;
        // Its texts with their chapter starts, placed from the block's top.
        std::vector<epub::PageTextRun> texts;
        // List markers and their places.
        std::vector<std::pair<QString, QPointF>> markers;
        // Table rows: their boxes and whether each is a header row; cell columns.
        std::vector<std::pair<QRectF, bool>> rows;
        int columns = 0;
        std::shared_ptr<const epub::LayoutImageItem> image;
        std::optional<QSizeF> imageSize;
        // The largest size the image is drawn at (V3ImageBlock::displayLimit).
        std::optional<QSizeF> imageLimit;
        bool imageSized = false;
        // Where the block was placed.
        double top = 0;
    };

    void _onControllerChanged(unsigned flags);
    // Lays the current chapter out when it, the width or the type changed (or when forced).
    void _layOut(bool force);
    void _buildBlocks();
    // Places the built blocks one under the other and makes the table of tops and the hit map.
    void _place();
    // The block at the viewport's top and how far into it the viewport starts; after the blocks are
    // placed again, restoring it keeps the text in view where it was on screen.
    std::optional<std::pair<QString, double>> _viewAnchor() const;
    void _restoreViewAnchor(const std::optional<std::pair<QString, double>> &anchor);
    void _updateRange();
    double _columnWidth() const;
    double _lineStep() const;
    void _setImageHeight(Block &block);
    void _scrollBy(double pixels);
    void _onScrollValueChanged();
    void _endGesture();
    QPointF _toColumn(QPointF viewportPoint) const;
    epub::PageStyle _style() const;
    void _setSelection(std::optional<std::pair<int, int>> selection);

    QPointer<EpubV3ReaderController> _controller;
    V3ImageBlock *_images;
    ReaderTextActions *_actions;
    epub::TextHighlights _highlights;
    int _chapterIndex = -1;
    double _laidOutWidth = -1;
    double _laidOutFontSize = 0;
    double _laidOutLineHeight = 0;
    // The column's left edge.
    double _left = 0;
    QString _title;
    std::vector<Block> _blocks;
    std::map<QString, size_t> _blockByKey;
    epub::PageHitMap _hits;
    double _contentHeight = 0;
    double _titleHeight = 0;
    double _pendingScroll = 0;
    QTimer _gestureIdle;
    QTimer _imageSizing;
    QVariantAnimation *_scrollTo;
    QVariantAnimation *_progress;
    std::optional<std::pair<int, int>> _selection;
    QPointF _pressPoint;
    bool _pressed = false;
    bool _pressMoved = false;
    std::optional<double> _touchY;
};

} // namespace pagora
