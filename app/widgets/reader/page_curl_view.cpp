/*
 * Paints a page turn as a sheet rolling up from right to left over the page beneath, moved by an
 * animation or a drag, or held still. Progress runs from 0, sheet flat, to 1, sheet gone, so going
 * back plays the earlier page's sheet from 1 to 0. A turn keeps snapshots of its pages until
 * _onAnimationFinished(), which settles the controller's current page for turns and drags; jumps
 * set it beforehand. finishTurn() ends the previous turn first, so that a new one starts from a
 * settled page.
 */
#include "widgets/reader/page_curl_view.h"

#include "theme/motion.h"
#include "theme/system_appearance.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace pagora {

namespace {

constexpr double kPi = std::numbers::pi;
// Width of the strips the rolled part of the sheet is drawn in, logical pixels.
constexpr double kStripWidth = 1.5;

QColor black(double alpha) {
    QColor color(0, 0, 0);
    color.setAlphaF(std::clamp(alpha, 0.0, 1.0));
    return color;
}

} // namespace

void PageCurlController::jumpToPage(int index) {
    if (_view) {
        _view->_jumpTo(index);
    } else {
        _current = index;
    }
}

PageCurlView::PageCurlView(PageCurlController *controller, int itemCount, PageCurlItemSource *source,
                           PageCurlColors colors, QWidget *parent)
    : QWidget(parent), _controller(controller), _itemCount(itemCount), _source(source), _colors(colors),
      _animation(new QVariantAnimation(this)) {
    // The parent link makes the view delete the controller with itself, so it must have been
    // created with new.
    _controller->setParent(this);
    _controller->_view = this;
    // Clicks, drags and the wheel go to the widget below, which selects text and forwards turns.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    _animation->setDuration(kTurnMs);
    _animation->setEasingCurve(motion::standardDecelerate());
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (_turn) {
            _turn->progress = value.toDouble();
            update();
        }
    });
    connect(_animation, &QVariantAnimation::finished, this, &PageCurlView::_onAnimationFinished);
}

PageCurlView::~PageCurlView() = default;

// Blocks turn() and beginDrag() only: a drag in progress, jumps and held turns go on.
void PageCurlView::setSwipeEnabled(bool enabled) {
    _swipeEnabled = enabled;
}

void PageCurlView::setColors(PageCurlColors colors) {
    _colors = colors;
    update();
}

void PageCurlView::reloadItems() {
    if (_turn) {
        // The page being turned to is painted anew; the one being left keeps the picture it showed.
        const int current = _controller->_current;
        // After a jump back the target is the lifted sheet, whose mirrored back is derived from it
        // and must be rebuilt too; after a jump forward it lies beneath.
        if (current == _turn->sheet) {
            _turn->sheetPixmap = _pixmap(current);
            _turn->sheetBack = sheetBackOf(_turn->sheetPixmap, _colors);
        } else if (current == _turn->forwardIndex) {
            _turn->underPixmap = _pixmap(current);
        }
    }
    update();
}

QPixmap PageCurlView::_pixmap(int index) {
    if (!_source || index < 0 || index >= _itemCount) {
        return {};
    }
    return _source->curlItemPixmap(index);
}

bool PageCurlView::isTurning() const {
    return _turn.has_value();
}

std::optional<double> PageCurlView::turnProgress() const {
    return _turn ? std::optional<double>(_turn->progress) : std::nullopt;
}

// Takes the pixmaps once, so frames need not ask the source again. Progress 1 leads to
// forwardIndex, 0 to backIndex. Callers set fromDrag afterwards when the end of the turn is to
// change the page and emit turnCompleted.
void PageCurlView::_startTurn(int sheet, int forwardIndex, int backIndex, double progress) {
    Turn turn;
    turn.sheet = sheet;
    turn.sheetPixmap = _pixmap(sheet);
    turn.sheetBack = sheetBackOf(turn.sheetPixmap, _colors);
    turn.underPixmap = _pixmap(forwardIndex);
    turn.progress = progress;
    turn.forwardIndex = forwardIndex;
    turn.backIndex = backIndex;
    _turn = std::move(turn);
    update();
}

void PageCurlView::_animateTo(double progress) {
    _animation->stop();
    // With animations off the turn ends inside this call: _turn is gone when it returns, and
    // turnCompleted may already have been emitted.
    if (!SystemAppearance::animationsEnabled()) {
        _turn->progress = progress;
        _onAnimationFinished();
        return;
    }
    _animation->setStartValue(_turn->progress);
    _animation->setEndValue(progress);
    _animation->start();
}

void PageCurlView::_onAnimationFinished() {
    if (!_turn || _dragging) {
        return;
    }
    // The turn is cleared before the signal goes out, so a slot that starts another one does not
    // have it wiped here.
    const Turn turn = *_turn;
    _turn.reset();
    const int before = _controller->_current;
    if (turn.fromDrag) {
        _controller->_current = turn.progress >= 0.5 ? turn.forwardIndex : turn.backIndex;
    }
    update();
    if (turn.fromDrag && _controller->_current != before) {
        emit turnCompleted(_controller->_current > before ? 1 : -1);
    }
}

void PageCurlView::finishTurn() {
    // Moving the clock to the end applies the last value and emits finished at once; a held turn
    // has no running animation and is ended directly.
    if (_animation->state() == QAbstractAnimation::Running) {
        _animation->setCurrentTime(_animation->duration());
    } else if (_turn && !_dragging) {
        _onAnimationFinished();
    }
}

bool PageCurlView::turn(int delta) {
    if (!_swipeEnabled || _dragging || delta == 0) {
        return false;
    }
    // Settles _current first, so a second turn made during a running one counts from the page the
    // first leads to.
    finishTurn();
    const int current = _controller->_current;
    const int target = current + (delta > 0 ? 1 : -1);
    if (target < 0 || target >= _itemCount) {
        return false;
    }
    if (delta > 0) {
        _startTurn(current, target, current, 0);
        _turn->fromDrag = true;
        _animateTo(1);
    } else {
        _startTurn(target, current, target, 1);
        _turn->fromDrag = true;
        _animateTo(0);
    }
    return true;
}

void PageCurlView::beginDrag() {
    if (!_swipeEnabled || _dragging) {
        return;
    }
    // Must come before _dragging is set, as _onAnimationFinished() does nothing during a drag.
    finishTurn();
    _dragging = true;
}

void PageCurlView::dragBy(double forwardPixels) {
    if (!_dragging || width() < 1) {
        return;
    }
    const int current = _controller->_current;
    if (!_turn) {
        // The first movement decides which sheet lifts.
        if (forwardPixels > 0 && current + 1 < _itemCount) {
            _startTurn(current, current + 1, current, 0);
            _turn->dragDirection = 1;
        } else if (forwardPixels < 0 && current > 0) {
            _startTurn(current - 1, current, current - 1, 1);
            _turn->dragDirection = -1;
        } else {
            // No page that way: the direction stays open, and a later movement may still lift a
            // sheet.
            return;
        }
        _turn->fromDrag = true;
    }
    // The sum is not clamped though progress is, so an overshoot has to be dragged back first. At
    // width 400, 100 pixels forward give 0.25 and 100 backward 0.75.
    _turn->dragPixels += forwardPixels;
    const double moved = _turn->dragPixels / width();
    _turn->progress =
        _turn->dragDirection > 0 ? std::clamp(moved, 0.0, 1.0) : std::clamp(1 + moved, 0.0, 1.0);
    update();
}

void PageCurlView::endDrag() {
    if (!_dragging) {
        return;
    }
    // Cleared first, because _animateTo() may finish at once and a finish is ignored during a
    // drag.
    _dragging = false;
    if (!_turn) {
        return;
    }
    // How far the sheet went the way the drag began.
    const double turned = _turn->dragDirection > 0 ? _turn->progress : 1 - _turn->progress;
    const bool completes = turned >= kTurnThreshold;
    // A completed forward or abandoned backward drag runs to 1, the other two to 0.
    _animateTo(completes == (_turn->dragDirection > 0) ? 1.0 : 0.0);
}

// The page changes at once and the curl only illustrates it: from 3 to 9, sheet 3 alone lifts off
// page 9. An earlier turn has to finish first, or its end would later overwrite the index.
void PageCurlView::_jumpTo(int index) {
    finishTurn();
    const int current = _controller->_current;
    _controller->_current = index;
    if (index == current || index < 0 || index >= _itemCount || !isVisible() || _dragging) {
        update();
        return;
    }
    if (index > current) {
        _startTurn(current, index, current, 0);
        _animateTo(1);
    } else {
        _startTurn(index, current, index, 1);
        _animateTo(0);
    }
}

// Shows a still turn until something finishes it, and the current page stays as it was. Progress
// is the sheet's own, so a backward turn just begun is near 1.
void PageCurlView::holdTurn(int delta, double progress) {
    finishTurn();
    const int current = _controller->_current;
    const int target = current + (delta > 0 ? 1 : -1);
    if (target < 0 || target >= _itemCount) {
        return;
    }
    if (delta > 0) {
        _startTurn(current, target, current, progress);
    } else {
        _startTurn(target, current, target, progress);
    }
}

void PageCurlView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    if (!_turn) {
        const QPixmap page = _pixmap(_controller->_current);
        if (page.isNull()) {
            painter.fillRect(rect(), _colors.overleaf);
        } else {
            painter.drawPixmap(QPointF(0, 0), page);
        }
        return;
    }
    paintCurl(painter, QSizeF(size()), _turn->sheetPixmap, _turn->underPixmap, _turn->progress, _colors,
              _turn->sheetBack);
}

QPixmap PageCurlView::sheetBackOf(const QPixmap &sheet, const PageCurlColors &colors) {
    if (sheet.isNull()) {
        return {};
    }
    QPixmap back(sheet.size());
    back.setDevicePixelRatio(sheet.devicePixelRatioF());
    back.fill(colors.overleaf);
    QPainter painter(&back);
    // The print on the other side shows through faintly, mirrored.
    painter.setOpacity(0.1);
    painter.drawImage(QPointF(0, 0), sheet.toImage().mirrored(true, false));
    return back;
}

// Wraps the sheet round an upright cylinder of radius r touching the page at xc: a sheet point u
// right of xc has the angle (u - xc) / r and is drawn at xc + r·sin(angle); past half a turn the
// sheet lies flat again, leftwards. Later layers cover earlier ones, so the drawing order matters.
// At width 400 and progress 0.5, r is 36, xc 182, curled 218 and thetaEnd about 6.06, beyond π.
void PageCurlView::paintCurl(QPainter &painter, QSizeF size, const QPixmap &sheet, const QPixmap &under,
                             double progress, const PageCurlColors &colors, const QPixmap &sheetBack) {
    const double w = size.width();
    const double h = size.height();
    progress = std::clamp(progress, 0.0, 1.0);
    if (!under.isNull()) {
        painter.drawPixmap(QPointF(0, 0), under);
    }
    if (progress <= 0) {
        painter.drawPixmap(QPointF(0, 0), sheet);
        return;
    }
    if (progress >= 1 || w < 1) {
        return;
    }
    painter.save();
    // Strips are drawn without smoothing: the raster engine then draws each in one pass on this thread.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setPen(Qt::NoPen);
    // The roll's radius, and the line where the sheet leaves the page: at progress 1 the roll has
    // passed the left edge, so nothing of the sheet is left on screen.
    const double r = std::clamp(w * 0.09, 12.0, 56.0);
    const double xc = w - progress * (w + r);
    const double curled = w - xc;
    const double thetaEnd = curled / r;
    const double dpr = sheet.isNull() ? 1 : sheet.devicePixelRatioF();
    const double rollRight = xc + (thetaEnd >= kPi / 2 ? r : r * std::sin(thetaEnd));

    // The roll's shadow on the page below, strongest while the sheet is lifted in the middle of a turn.
    const double strength = std::min(1.0, progress * 8) * (1 - 0.6 * progress);
    const double shadowWidth = 0.8 * r + 12;
    QLinearGradient cast(QPointF(rollRight, 0), QPointF(rollRight + shadowWidth, 0));
    cast.setColorAt(0, black(0.26 * strength));
    cast.setColorAt(0.35, black(0.10 * strength));
    cast.setColorAt(1, black(0));
    painter.fillRect(QRectF(rollRight, 0, shadowWidth, h), cast);

    // The part still lying flat.
    if (xc > 0 && !sheet.isNull()) {
        painter.drawPixmap(QRectF(0, 0, xc, h), sheet, QRectF(0, 0, xc * dpr, sheet.height()));
    }

    // The front of the roll, rising away from the page: the sheet's strips squeezed by the curve.
    const double frontEnd = std::min(thetaEnd, kPi / 2);
    if (!sheet.isNull() && frontEnd > 0) {
        // Counts strips along the arc: a quarter turn at r 36 is about 56.5 pixels long, so 38
        // strips.
        const int strips = std::max(1, int(std::ceil(r * frontEnd / kStripWidth)));
        for (int k = 0; k < strips; ++k) {
            const double a = frontEnd * k / strips;
            const double b = frontEnd * (k + 1) / strips;
            const double xa = xc + r * std::sin(a);
            const double xb = xc + r * std::sin(b);
            // Near the roll's right side the sine hardly grows, so a minimum of half a pixel keeps
            // the strips from vanishing.
            painter.drawPixmap(QRectF(xa, 0, std::max(0.5, xb - xa), h), sheet,
                               QRectF((xc + r * a) * dpr, 0, r * (b - a) * dpr, sheet.height()));
        }
        QLinearGradient shade(QPointF(xc, 0), QPointF(xc + r, 0));
        for (int i = 0; i <= 8; ++i) {
            const double t = i / 8.0;
            // With t the sine of the angle, the root is its cosine: the shade grows from 0 at xc
            // to 0.32 where the paper stands upright.
            shade.setColorAt(t, black(0.32 * (1 - std::sqrt(1 - t * t))));
        }
        painter.fillRect(QRectF(xc, 0, r * std::sin(frontEnd), h), shade);
    }

    // The back of the roll, turning over on top.
    if (thetaEnd > kPi / 2) {
        const double backEnd = std::min(thetaEnd, kPi);
        const double left = xc + r * std::sin(backEnd);
        const QRectF roll(left, 0, xc + r - left, h);
        painter.fillRect(roll, colors.overleaf);
        QLinearGradient shade(QPointF(xc, 0), QPointF(xc + r, 0));
        for (int i = 0; i <= 8; ++i) {
            const double t = i / 8.0;
            // Facing the reader at the top of the roll, edge-on at its right.
            const double facing = std::sqrt(1 - t * t);
            // Both alphas fall to 0 at 0.8, so the highlight, 0.1 at most, passes into the shade,
            // up to 0.24, without a step.
            QColor light = facing > 0.8 ? QColor(255, 255, 255) : QColor(0, 0, 0);
            light.setAlphaF(facing > 0.8 ? 0.5 * (facing - 0.8) : 0.30 * (0.8 - facing));
            shade.setColorAt(t, light);
        }
        painter.fillRect(roll, shade);
    }

    // The part lying on top again, back side up, and the shadow it casts on the sheet's front.
    double edge = xc + r * std::sin(std::min(thetaEnd, kPi));
    if (curled > kPi * r) {
        // Half a turn uses up π·r of the curled length and the rest lies left of xc: with 218
        // curled at r 36, 104.9 remain, so from xc 182 the edge is at 77.1.
        edge = xc - (curled - kPi * r);
        const double flatLeft = std::max(0.0, edge);
        if (xc > flatLeft) {
            const QRectF back(flatLeft, 0, xc - flatLeft, h);
            if (sheetBack.isNull()) {
                painter.fillRect(back, colors.overleaf);
            } else {
                // The back's picture is the sheet mirrored: the sheet's point u lies at 2·xc + π·r − u.
                const double shift = 2 * xc + kPi * r - w;
                const double backDpr = sheetBack.devicePixelRatioF();
                // The mirrored picture holds point u at w - u, so its left side falls at shift,
                // the same place as edge. With that at -50, off the page, the source starts at 50.
                painter.drawPixmap(back, sheetBack,
                                   QRectF((back.left() - shift) * backDpr, 0, back.width() * backDpr,
                                          sheetBack.height()));
            }
        }
        const double shadow = std::min(16.0, 0.5 * r);
        if (edge > 0) {
            QLinearGradient lip(QPointF(edge, 0), QPointF(edge - shadow, 0));
            lip.setColorAt(0, black(0.16));
            lip.setColorAt(1, black(0));
            painter.fillRect(QRectF(edge - shadow, 0, shadow, h), lip);
        }
    }
    if (edge > 0 && edge < w) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colors.edgeLine, colors.edgeWidth));
        painter.drawLine(QPointF(edge, 0), QPointF(edge, h));
    }
    painter.restore();
}

} // namespace pagora
