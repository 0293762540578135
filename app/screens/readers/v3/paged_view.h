#pragma once

#include "epub_v3/render/bound_selection_area.h"
#include "epub_v3/render/page_painter.h"
#include "widgets/reader/page_curl_view.h"

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <map>
#include <optional>

class QVariantAnimation;

namespace pagora {

class EpubV3ReaderController;
class PhysicalTurnPageHost;
class ReaderTextActions;
struct ThemeData;
class V3ImageBlock;

// How the reader's text is drawn in a theme: the reader's type and the theme's colours.
epub::PageStyle readerPageStyle(const ThemeData &theme, const EpubV3ReaderController &controller);
// The same colours for pages in this type.
epub::PageStyle readerPageStyle(const ThemeData &theme, double fontSize, double lineHeight);
// The highlights of a page or chapter with the reader's search and listen colours.
epub::TextHighlights readerHighlightColors(epub::TextHighlights highlights, const epub::PageStyle &style);
// Lays out and draws a short chapter opening in the reader's type, as the pages are, into a picture
// that is thrown away. The faces, fallbacks and glyph caches it needs stay loaded on the calling thread
// (they are kept per thread), so a book opened afterwards there does not wait for them. Besides Latin
// and Chinese, every script written in `samples` is drawn too (one letter of each).
void warmReaderType(const ThemeData &theme, double fontSize, double lineHeight, double devicePixelRatio,
                    const QStringList &samples);

// The paginated reading body: a horizontal pager of display items (one page, or two side by side with
// a gutter when the controller shows spreads), each painted once into a pixmap at the screen's pixel
// density and moved, scaled and shaded from that pixmap while pages turn.
//
// Input: Left/Right, PageUp/PageDown, Space/Shift+Space and a wheel notch turn a page (a 280 ms
// move); touchpad pixel deltas and touch drag the pager, which settles on the nearest item; a click
// toggles the controls or follows a link or opens an image; a mouse drag selects text in the display
// item under it (a double click a word), and while text is selected pages do not turn; holding 500 ms
// on an image or right-clicking it asks for its actions. At the book's first and last page a drag may
// pass the edge and springs back; at the edge of the laid-out window it is refused (the controller
// lays out the neighbours meanwhile).
//
// With the "physical" page turn a page-curl host over the same pictures takes the pager's place: keys
// and the wheel run a whole turn, touchpad deltas and touch drag the curl, and mouse input still reaches
// this view (clicks, selection, images).
class PagedView : public QWidget, public epub::SelectableRegion, public PageCurlItemSource {
    Q_OBJECT
public:
    static constexpr int kMoveMs = 280;
    static constexpr int kHoldMs = 500;

    PagedView(EpubV3ReaderController *controller, V3ImageBlock *images, QWidget *parent = nullptr);
    ~PagedView() override;

    // The pager's position in display items (2.5: halfway between items 2 and 3).
    double position() const { return _position; }
    // The running move, for tests that drive it to its end.
    QVariantAnimation *motion() const { return _motion; }
    // Ends a running move at its target now.
    void finishMotion();
    // Shows a display item: a 280 ms move, or at once.
    void showDisplayItem(int index, bool animated);
    // The slot of each page of a display item, in widget coordinates.
    std::vector<std::pair<QRectF, epub::PageSide>> pageSlots() const;
    // The hit maps of the display item painted last at `index` (one per page).
    const std::vector<epub::PageHitMap> *hitMapsOf(int index) const;
    // The cached picture of a display item (tests check its pixel ratio).
    QPixmap cachedItem(int index);
    // Drops every cached picture (theme or type changed).
    void invalidate();
    // How long a press on an image must be held to ask for its actions (kHoldMs; tests shorten it).
    void setHoldInterval(int ms) { _hold.setInterval(ms); }
    int holdInterval() const { return _hold.interval(); }
    // The page-curl host while the "physical" page turn is in use, else null.
    PhysicalTurnPageHost *physicalHost() const { return _host; }

    QPixmap curlItemPixmap(int index) override;

    std::optional<QString> selectedPlainText() const override;
    std::optional<epub::SelectionRange> selectedRange() const override;
    void clearSelection() override;
    // Clicks, image actions and Escape on the pages (its signals reach the screen).
    ReaderTextActions *textActions() const { return _actions; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct CachedItem {
        QPixmap pixmap;
        std::vector<epub::PageHitMap> hits;
        // The pages painted, by their first items (null for an empty half of a spread): a picture stays
        // good for as long as these are the pages of a display item, wherever the item moves.
        std::vector<epub::LayoutItemPtr> pages;
    };
    struct Selection {
        int displayIndex = 0;
        int pageSlot = 0;
        int anchor = 0;
        int focus = 0;
        bool operator==(const Selection &) const = default;
    };

    void _onControllerChanged(unsigned flags);
    // An image was read or decoded: the pages showing it are drawn again.
    void _onImageReady(const QString &src);
    // The page in a slot of a display item (0 left or alone, 1 right); −1 for an empty half.
    int _pageOf(int index, int slot) const;
    // The first items of a display item's pages.
    std::vector<epub::LayoutItemPtr> _pagesOf(int index) const;
    // After the laid-out window changed: keeps the pictures of pages still laid out, under their new
    // display indexes, and drops the rest.
    void _rekeyCache();
    // The picture of the turn's shadow for the view's size.
    void _prepareTurnDecor();
    const CachedItem &_item(int index);
    epub::PageStyle _style() const;
    int _itemCount() const;
    bool _interactive() const;
    void _turn(int delta);
    void _startDrag();
    void _dragBy(double pixels);
    void _endDrag(double velocityItemsPerSecond = 0);
    void _settle(int target);
    void _onMotionFinished();
    void _setPosition(double position);
    // The page under a point of the current display item: its slot index and hit map.
    std::optional<std::pair<int, const epub::PageHitMap *>> _pageAt(QPointF point);
    void _setSelection(std::optional<Selection> selection);
    // The hit maps of the display item holding the selection.
    std::vector<const epub::PageHitMap *> _selectionHits() const;
    // Makes, updates or drops the page-curl host as the controller's page turn asks.
    void _syncPhysicalHost();
    // The display item on screen (the curl's while it is in use).
    int _shownIndex() const;

    QPointer<EpubV3ReaderController> _controller;
    V3ImageBlock *_images;
    ReaderTextActions *_actions;
    double _position = 0;
    QVariantAnimation *_motion;
    bool _moving = false;
    bool _dragging = false;
    double _wheelAngle = 0;
    QTimer _wheelIdle;
    std::map<int, CachedItem> _cache;
    // Whether the display items are spreads: the cached pictures and the position count items so.
    bool _spread = false;
    std::optional<Selection> _selection;
    QPointF _pressPoint;
    bool _pressed = false;
    bool _pressMoved = false;
    QTimer _hold;
    // Paints the items beside the one in view once the pager rests, so a turn only moves pictures.
    QTimer _prefetch;
    bool _holdFired = false;
    // A page of the book has been painted (logged once).
    bool _pagePainted = false;
    std::optional<double> _touchX;
    QSize _turnDecorSize;
    QImage _turnShadow;
    PhysicalTurnPageHost *_host = nullptr;
};

} // namespace pagora
