#pragma once

#include <QColor>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <optional>

class QVariantAnimation;

namespace pagora {

class PageCurlView;

// Where a page-curl view gets the picture of a display item (the full size of the view, at the
// screen's pixel density).
class PageCurlItemSource {
public:
    virtual ~PageCurlItemSource() = default;
    virtual QPixmap curlItemPixmap(int index) = 0;
};

// The colours of the back of a turning sheet and of its free edge.
struct PageCurlColors {
    QColor overleaf;
    QColor edgeLine;
    double edgeWidth = 0.45;
};

// The state of a page-curl view: the page it shows. Created with an initial page and handed to one
// view, which owns it from then on (it goes when the view goes).
class PageCurlController : public QObject {
    Q_OBJECT
public:
    explicit PageCurlController(int initialPage, QObject *parent = nullptr)
        : QObject(parent), _current(initialPage) {}

    int currentIndex() const { return _current; }
    // Brings the view to that page with one turn; the page is current at once, the turn is only drawn.
    void jumpToPage(int index);

private:
    friend class PageCurlView;
    int _current;
    QPointer<PageCurlView> _view;
};

// Pages stacked like paper, turned by a curl from right to left: a drag towards the left turns forward,
// towards the right back. A drag released after turning the sheet past 30 % of the page width completes
// the turn, else the sheet springs back; every turn animates over 260 ms. Taps do not turn (the view
// lets mouse input through to the widget under it; its owner forwards drags and key turns).
//
// The curl: the part of the sheet past a vertical line wraps around a cylinder and lies flat again on
// top, back side up, so the page below shows to the right of the roll.
class PageCurlView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTurnMs = 260;
    static constexpr double kTurnThreshold = 0.3;

    // Takes ownership of the controller.
    PageCurlView(PageCurlController *controller, int itemCount, PageCurlItemSource *source,
                 PageCurlColors colors, QWidget *parent = nullptr);
    ~PageCurlView() override;

    PageCurlController *controller() const { return _controller; }
    int itemCount() const { return _itemCount; }
    void setSwipeEnabled(bool enabled);
    bool swipeEnabled() const { return _swipeEnabled; }
    void setColors(PageCurlColors colors);
    // The item pictures changed: painted anew from the source (during a turn, only the page being turned
    // to; the page being left keeps the picture it showed).
    void reloadItems();

    // A whole turn by one page (+1 forward, −1 back); false when there is no page that way or swiping
    // is off.
    bool turn(int delta);
    // A drag: positive pixels turn forward (the finger moving left), negative back.
    void beginDrag();
    void dragBy(double forwardPixels);
    void endDrag();

    bool isTurning() const;
    // How far the sheet in motion is turned: 0 lying on its page, 1 turned away; none at rest.
    std::optional<double> turnProgress() const;
    // The running turn (tests drive its time).
    QVariantAnimation *turnAnimation() const { return _animation; }
    // Ends a running turn now.
    void finishTurn();
    // Holds a turn from the current page (+1 forward, −1 back) at this progress, for review pictures.
    void holdTurn(int delta, double progress);

    // Paints one frame: `sheet` turned by `progress` (0..1) over `under`, in an area of `size`. The part of
    // the sheet lying back side up shows `sheetBack` (sheetBackOf the sheet), or the plain overleaf colour.
    static void paintCurl(QPainter &painter, QSizeF size, const QPixmap &sheet, const QPixmap &under,
                          double progress, const PageCurlColors &colors, const QPixmap &sheetBack = {});
    // The back of a sheet: the overleaf colour with the sheet's print showing through faintly, mirrored.
    static QPixmap sheetBackOf(const QPixmap &sheet, const PageCurlColors &colors);

signals:
    // A drag or key turn has completed; direction +1 forward, −1 back.
    void turnCompleted(int direction);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    friend class PageCurlController;
    struct Turn {
        int sheet = 0;
        QPixmap sheetPixmap;
        QPixmap sheetBack;
        QPixmap underPixmap;
        double progress = 0;
        // The page that is current once the sheet lies at progress 1 (forward) or 0 (back).
        int forwardIndex = 0;
        int backIndex = 0;
        // A drag: its direction and the pixels moved so far.
        int dragDirection = 0;
        double dragPixels = 0;
        // A drag or key turn (reported when it completes), not a jump (already current).
        bool fromDrag = false;
    };

    void _startTurn(int sheet, int forwardIndex, int backIndex, double progress);
    void _animateTo(double progress);
    void _onAnimationFinished();
    void _jumpTo(int index);
    QPixmap _pixmap(int index);

    PageCurlController *_controller;
    int _itemCount;
    PageCurlItemSource *_source;
    PageCurlColors _colors;
    bool _swipeEnabled = true;
    std::optional<Turn> _turn;
    QVariantAnimation *_animation;
    bool _dragging = false;
};

} // namespace pagora
