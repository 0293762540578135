/*
 * Stands between the reader's picture source and a curl view: it is the source the view asks,
 * answering with plain paper for items far from the window centre and with cached, bordered
 * pictures for near ones. Completed drag and key turns come in through turnCompleted and are
 * reported after a delay, while jumps go straight to the controller and are reported in the same
 * call. Moving the window centre drops the cache and makes the view ask again. The view owns the
 * controller, so the two are replaced together, the controller first.
 */
#include "widgets/reader/physical_turn_page_host.h"

#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pagora {

namespace {

// `color` at `alpha` laid over `base`.
QColor blended(QColor base, QColor color, double alpha) {
    // Mixes each channel linearly and gives an opaque colour: black at 0.07 over white leaves 0.93
    // in each channel.
    return QColor::fromRgbF(float(base.redF() + (color.redF() - base.redF()) * alpha),
                            float(base.greenF() + (color.greenF() - base.greenF()) * alpha),
                            float(base.blueF() + (color.blueF() - base.blueF()) * alpha));
}

} // namespace

PhysicalTurnPageHost::PhysicalTurnPageHost(int itemCount, int currentIndex, bool swipeEnabled,
                                           QColor paperColor, PageCurlItemSource *items, QWidget *parent)
    : QWidget(parent), _items(items), _itemCount(itemCount), _swipeEnabled(swipeEnabled),
      _paperColor(paperColor) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _createController(currentIndex);
    _makeView();
}

PhysicalTurnPageHost::~PhysicalTurnPageHost() = default;

PageCurlColors PhysicalTurnPageHost::_colors() const {
    QColor edge(0, 0, 0);
    edge.setAlphaF(0.09);
    return PageCurlColors{blended(_paperColor, Qt::black, 0.07), edge, 0.45};
}

void PhysicalTurnPageHost::_createController(int index) {
    // A new controller starts as already reported, so a report timer still running from the old
    // view finds no change and stays silent.
    _lastReportedIndex = index;
    _windowCenter = index;
    _built.clear();
    // The old controller is not deleted here because the old view still owns it; _makeView must
    // follow to delete that view and hand this controller to a new one.
    _controller = new PageCurlController(index);
}

void PhysicalTurnPageHost::_makeView() {
    // The old view takes its controller with it.
    delete _view;
    _view = new PageCurlView(_controller, _itemCount, this, _colors(), this);
    _view->setSwipeEnabled(_swipeEnabled);
    _view->setGeometry(rect());
    _view->show();
    // The connection dies with the old view, so each new view needs its own.
    connect(_view, &PageCurlView::turnCompleted, this, &PhysicalTurnPageHost::_scheduleNotify);
}

void PhysicalTurnPageHost::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Both caches hold pictures at the old pixel size; emptied, they are made again when next
    // asked for.
    _built.clear();
    _paper = QPixmap();
    _view->setGeometry(rect());
}

void PhysicalTurnPageHost::reconfigure(int itemCount, int currentIndex, bool swipeEnabled) {
    _swipeEnabled = swipeEnabled;
    _view->setSwipeEnabled(swipeEnabled);
    if (itemCount != _itemCount) {
        _itemCount = itemCount;
        // The clamp keeps the index valid after the count shrinks: item 9 of a book now 5 long
        // becomes 4, and an empty book gives 0.
        _createController(std::clamp(currentIndex, 0, std::max(0, itemCount - 1)));
        ++_generation;
        _makeView();
        return;
    }
    // The second test ignores a late echo: if 4 was reported and the view has since turned to 5, a
    // call still carrying 4 must not pull it back.
    if (currentIndex == _controller->currentIndex() || currentIndex == _lastReportedIndex) {
        return;
    }
    // The reader moved by itself (a link, the scrubber): follow it once this frame is done.
    QPointer<PhysicalTurnPageHost> self(this);
    QTimer::singleShot(0, this, [this, self, currentIndex] {
        // The bounds are tested when the timer runs, since another reconfigure may have changed
        // the count by then.
        if (!self || currentIndex < 0 || currentIndex >= _itemCount) {
            return;
        }
        // The jump comes before the centre moves so that the page being left keeps its real
        // picture; the reload that follows then fetches the target as a real one.
        _controller->jumpToPage(currentIndex);
        _setWindowCenter(currentIndex);
    });
}

void PhysicalTurnPageHost::setPaperColor(QColor paperColor) {
    _paperColor = paperColor;
    _paper = QPixmap();
    _view->setColors(_colors());
    reloadItems();
}

void PhysicalTurnPageHost::reloadItems() {
    _built.clear();
    _view->reloadItems();
}

bool PhysicalTurnPageHost::jumpToPage(int index) {
    if (index < 0 || index >= _itemCount) {
        return false;
    }
    _controller->jumpToPage(index);
    _setWindowCenter(index);
    // Recorded before the signal, so a slot that calls reconfigure with this index causes no
    // second move.
    _lastReportedIndex = index;
    emit pageChanged(index);
    return true;
}

int PhysicalTurnPageHost::shownIndex() const {
    return _controller->currentIndex();
}

bool PhysicalTurnPageHost::isReal(int index) const {
    // With the centre at 10, items 8 to 12 are real; at the first item only 0 to 2 are.
    return index >= 0 && index < _itemCount && std::abs(index - _windowCenter) <= kWindowRadius;
}

void PhysicalTurnPageHost::_setWindowCenter(int center) {
    if (center == _windowCenter) {
        return;
    }
    _windowCenter = center;
    reloadItems();
}

void PhysicalTurnPageHost::_scheduleNotify() {
    ++_pendingReports;
    // Each completed turn starts its own timer. If two turns complete before the first timer
    // fires, that one reports the page reached by then and the later one finds nothing new.
    QTimer::singleShot(kReportDelayMs, this, [this] {
        --_pendingReports;
        const int index = _controller->currentIndex();
        if (index == _lastReportedIndex) {
            return;
        }
        _lastReportedIndex = index;
        _setWindowCenter(index);
        emit pageChanged(index);
    });
}

QPixmap PhysicalTurnPageHost::curlItemPixmap(int index) {
    const double dpr = devicePixelRatioF();
    // Rounded up so that a fractional size leaves no bare strip: 801 wide at 1.5 gives 1202
    // pixels.
    const QSize pixels(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    if (!isReal(index) || !_items) {
        if (_paper.isNull()) {
            _paper = QPixmap(pixels);
            _paper.setDevicePixelRatio(dpr);
            _paper.fill(_paperColor);
        }
        return _paper;
    }
    const auto found = _built.find(index);
    if (found != _built.end()) {
        return found->second;
    }
    // QPixmap is implicitly shared, so drawing the border on this copy leaves the source's own
    // picture unmarked.
    QPixmap item = _items->curlItemPixmap(index);
    if (!item.isNull()) {
        // A hairline round the sheet so its edge shows against the page below.
        QPainter painter(&item);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor border(0, 0, 0);
        border.setAlphaF(0.05);
        painter.setPen(QPen(border, 0.6));
        painter.setBrush(Qt::NoBrush);
        const QSizeF size = QSizeF(item.size()) / item.devicePixelRatioF();
        // The inset is half the pen width, which keeps the whole stroke inside the picture: 400
        // wide, the stroke covers 0 to 0.6 at the left and ends at 400.
        painter.drawRect(QRectF(QPointF(0.3, 0.3), size - QSizeF(0.6, 0.6)));
    }
    // A null picture is stored too, and is returned until _built is next cleared.
    return _built.emplace(index, item).first->second;
}

} // namespace pagora
