/*
 * Draws and runs the floating controls over a reading page: a top bar of buttons around the
 * chapter title, a bottom bar with a scrubber, and a thin progress line. Both bars share a base
 * that paints a piece of a blurred page picture under a translucent surface. Progress travels as a
 * fraction from 0 to 1 and is clamped on entry. Pointer and key input moves the scrubber, whose
 * slider signals the bottom bar turns into drag values and seek requests. While a drag value is
 * held, progress set from outside changes the percentage but not the thumb.
 */
#include "screens/readers/v3/reader_chrome.h"

#include "l10n/app_localizations.h"
#include "screens/readers/v3/controller/reader_chrome_labels.h"
#include "theme/app_scope.h"
#include "widgets/icon_button.h"
#include "widgets/kit_paint.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace pagora {

namespace {

QColor argb(quint32 value) {
    return QColor::fromRgba(value);
}

// NaN is caught first because std::clamp would pass it through, and rounding it to a slider step
// later has no defined result.
double clamp01(double value) {
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

// One line of text in a style, elided, in the on-surface colour at an opacity.
class ChromeText : public QWidget {
public:
    ChromeText(TextRole role, qreal opacity, Qt::Alignment alignment, QWidget *parent)
        : QWidget(parent), _role(role), _opacity(opacity), _alignment(alignment) {
        // Clicks on the text fall through to the capsule beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setText(const QString &text) {
        if (text != _text) {
            _text = text;
            update();
        }
    }
    const QString &text() const { return _text; }
    // The function runs at each paint with the current theme, so the style follows a theme change.
    // Its colour does not count, since paintEvent puts the on-surface colour over it. Setting it
    // does not repaint.
    void setStyleOverride(std::function<TextStyle(const ThemeData &)> style) { _override = std::move(style); }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &theme = AppScope::themeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const TextStyle style = _override ? _override(theme) : theme.style(_role);
        drawTextLine(painter, QRectF(rect()), style.withColor(withOpacity(theme.scheme.onSurface, _opacity)),
                     _text, _alignment | Qt::AlignVCenter);
    }

private:
    TextRole _role;
    qreal _opacity;
    Qt::Alignment _alignment;
    QString _text;
    std::function<TextStyle(const ThemeData &)> _override;
};

TextStyle serifStyle(int size, int weight) {
    TextStyle style;
    style.families = AppTheme::serifFamilies();
    style.size = size;
    style.weight = weight;
    return style;
}

// The scrubber's tooltip: drawn over the whole window so that the capsule's rounded clip leaves it whole.
class ScrubberTooltip : public QWidget {
public:
    // The tooltip is a child of the window, not of the capsule, so whoever makes it must also
    // delete it.
    explicit ScrubberTooltip(QWidget *window) : QWidget(window) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("readerScrubberTooltip"));
    }
    void setText(const QString &text) {
        _text = text;
        resize(sizeHint());
        update();
    }
    const QString &text() const { return _text; }
    QSize sizeHint() const override {
        // Measures in the same style that paintEvent draws with; the two must stay alike or the
        // text no longer fits. An advance of 61.3 gives a width of 62 + 2 = 64.
        const QFontMetricsF metrics(serifStyle(13, 400).font());
        return QSize(int(std::ceil(metrics.horizontalAdvance(_text))) + 2, int(std::ceil(metrics.height())));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &theme = AppScope::themeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        drawTextLine(painter, QRectF(rect()),
                     serifStyle(13, 400).withColor(ReaderChromeColors::of(theme).accent), _text);
    }

private:
    QString _text;
};

} // namespace

// In the dark theme the second and third colours are the accent at alpha 0x1F, 31 of 255 or about
// 12 %, so they tint what lies below. In the light theme the second is opaque and the third is the
// same colour at 40 %.
ReaderChromeColors ReaderChromeColors::of(const ThemeData &theme) {
    if (theme.dark) {
        return {argb(0xFFD4AF7A), argb(0x1FD4AF7A), argb(0x1FD4AF7A)};
    }
    return {argb(0xFFA77B3D), argb(0xFFE3D5B6), withOpacity(argb(0xFFE3D5B6), 0.4)};
}

// --- ReaderFloatingCapsule

ReaderFloatingCapsule::ReaderFloatingCapsule(QMargins padding, QWidget *parent)
    : QWidget(parent), _row(new QHBoxLayout(this)) {
    _row->setContentsMargins(padding);
    _row->setSpacing(0);
}

// The offset is where the capsule's top left corner lies in the page, in logical pixels;
// paintEvent scales it by the picture's pixel ratio. It has to be set again when the capsule moves
// over the page.
void ReaderFloatingCapsule::setBackdrop(const QPixmap &blurredPage, QPoint offsetInPage) {
    _backdrop = blurredPage;
    _offset = offsetInPage;
    update();
}

QPixmap ReaderFloatingCapsule::blurred(const QPixmap &page) {
    if (page.isNull()) {
        return page;
    }
    // Shrinking to a twelfth and back spreads each pixel over about the reach of a wide Gaussian, at a
    // fraction of its cost; twice smooths the blocks away.
    const QSize full = page.size();
    // Worked in device pixels: a page of 1200 × 1800 goes to 100 × 150, up to 300 × 450, down
    // again and back to full size. The lower bound of 1 keeps a side shorter than 12 pixels from
    // becoming 0, which would give an empty image.
    const QSize small(std::max(1, full.width() / 12), std::max(1, full.height() / 12));
    QImage image = page.toImage().scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image = image.scaled(small * 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .scaled(full, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPixmap result = QPixmap::fromImage(image);
    // The pixel ratio is carried over because paintEvent uses it to find the capsule's piece of
    // the page.
    result.setDevicePixelRatio(page.devicePixelRatio());
    return result;
}

void ReaderFloatingCapsule::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so that the 1-pixel border covers whole pixels instead of straddling
    // two.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, kRadius, kRadius);
    painter.save();
    painter.setClipPath(shape);
    if (!_backdrop.isNull()) {
        const qreal ratio = _backdrop.devicePixelRatio();
        // The source rectangle is in device pixels: at ratio 2 an offset of (10, 20) reads from
        // (20, 40), over twice the capsule's width and height. Without a backdrop just the
        // translucent surface is painted.
        painter.drawPixmap(QRectF(rect()), _backdrop,
                           QRectF(QPointF(_offset) * ratio, QSizeF(size()) * ratio));
    }
    painter.fillPath(shape, withOpacity(theme.scheme.surface, 0.7));
    // The clip is lifted before the border is drawn, as it would cut off the outer half of the
    // line.
    painter.restore();
    painter.setPen(QPen(ReaderChromeColors::of(theme).border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

// --- ReaderTopCapsule

ReaderTopCapsule::ReaderTopCapsule(unsigned actions, QWidget *parent)
    : ReaderFloatingCapsule(QMargins(6, 4, 6, 4), parent) {
    setObjectName(QStringLiteral("readerTopCapsule"));
    // The buttons start without a label; retranslate() at the constructor's end gives them one.
    const auto button = [this](const char *icon) {
        auto *b = new IconButton(QString::fromLatin1(icon), QString(), this, 40, 22);
        b->setColorRole(ColorRole::onSurface);
        return b;
    };
    _back = button("arrow_back");
    auto *title = new ChromeText(TextRole::titleMedium, 1.0, Qt::AlignLeft, this);
    title->setStyleOverride([](const ThemeData &) { return serifStyle(16, 500); });
    _title = title;
    title->setMinimumHeight(40);
    // The title asks for no width of its own and takes what the buttons leave, so a long chapter
    // name is elided rather than pushing them out.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    _search = button("search");
    _contents = button("toc");
    _listen = button("headphones");
    _settings = button("text_size");
    _debug = button("info");
    row()->addWidget(_back);
    row()->addSpacing(4);
    row()->addWidget(title, 1);
    for (IconButton *b : {_search, _contents, _listen, _settings, _debug}) {
        row()->addWidget(b);
    }
    connect(_back, &IconButton::clicked, this, &ReaderTopCapsule::backRequested);
    connect(_contents, &IconButton::clicked, this, &ReaderTopCapsule::contentsRequested);
    connect(_settings, &IconButton::clicked, this, &ReaderTopCapsule::settingsRequested);
    connect(_debug, &IconButton::clicked, this, &ReaderTopCapsule::debugRequested);
    connect(_listen, &IconButton::clicked, this, &ReaderTopCapsule::listenRequested);
    connect(_search, &IconButton::clicked, this, &ReaderTopCapsule::searchRequested);
    // Both calls touch the buttons, so they come after all of them are made.
    setActions(actions);
    retranslate();
}

// Each bit shows one button and a missing bit hides it: contents | search leaves those two and
// hides the other three. The back button has no bit and is not touched.
void ReaderTopCapsule::setActions(unsigned actions) {
    _actions = actions;
    _contents->setVisible(actions & contents);
    _settings->setVisible(actions & settings);
    _debug->setVisible(actions & debug);
    _listen->setVisible(actions & listen);
    _search->setVisible(actions & search);
}

void ReaderTopCapsule::setSearchActive(bool active) {
    if (active != _searchActive) {
        _searchActive = active;
        _search->setColorRole(active ? ColorRole::primary : ColorRole::onSurface);
    }
}

// Sets the listen button's icon and colour as well as its label, since all three depend on
// _listening; setListening calls this for that reason.
void ReaderTopCapsule::retranslate() {
    const AppLocalizations &l = AppLocalizations::of(this);
    _back->setLabel(l.text(QStringLiteral("返回"), QStringLiteral("Back")));
    _contents->setLabel(l.text(texts::readerContents));
    _settings->setLabel(l.text(texts::readerSettings));
    _debug->setLabel(QStringLiteral("调试信息"));
    _search->setLabel(l.text(QStringLiteral("书内搜索"), QStringLiteral("Search in book")));
    _listen->setIconName(_listening ? QStringLiteral("stop_circle") : QStringLiteral("headphones"));
    _listen->setColorRole(_listening ? ColorRole::primary : ColorRole::onSurface);
    _listen->setLabel(_listening ? l.text(texts::stopListening) : l.text(QStringLiteral("听书"), QStringLiteral("Listen")));
}

void ReaderTopCapsule::setListening(bool listening) {
    if (listening != _listening) {
        _listening = listening;
        retranslate();
    }
}

void ReaderTopCapsule::setChapterLabel(const QString &label) {
    // The cast holds because the constructor stores a ChromeText in _title. The text is painted by
    // hand, so the accessible name has to be set beside it.
    static_cast<ChromeText *>(_title)->setText(label);
    _title->setAccessibleName(label);
}

QString ReaderTopCapsule::chapterLabel() const {
    return static_cast<ChromeText *>(_title)->text();
}

// --- ReaderScrubber

ReaderScrubber::ReaderScrubber(QWidget *parent) : QAbstractSlider(parent) {
    setOrientation(Qt::Horizontal);
    setRange(0, kSteps);
    // An arrow key moves by a hundredth of the book and a page key by a tenth.
    setSingleStep(kSteps / 100);
    setPageStep(kSteps / 10);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
}

// Reads the slider position, which follows the thumb during a drag. An empty range gives 0 instead
// of dividing by zero.
double ReaderScrubber::fraction() const {
    const int span = maximum() - minimum();
    return span > 0 ? double(sliderPosition() - minimum()) / span : 0.0;
}

void ReaderScrubber::setDividerTrack(bool divider) {
    _dividerTrack = divider;
    update();
}

// For progress coming from outside. Signals are blocked so that the move is not taken for the
// user's, and while the thumb is held the call changes nothing.
void ReaderScrubber::setFraction(double fraction) {
    const int value = minimum() + int(std::lround(clamp01(fraction) * (maximum() - minimum())));
    if (!isSliderDown()) {
        const QSignalBlocker blocker(this);
        setValue(value);
        update();
    }
}

void ReaderScrubber::setReadingKeys() {
    _readingKeys = true;
    // With Tab focus a click on the scrubber does not take the keyboard away from the widget that
    // has it.
    setFocusPolicy(Qt::TabFocus);
}

QRectF ReaderScrubber::trackRect() const {
    // The thumb's radius is kept free at both ends, so the thumb stays inside.
    return QRectF(10, height() / 2.0 - 2, std::max(0, width() - 20), 4);
}

// The inverse of the thumb's place in paintEvent. In a width of 220 the track runs from 10 to 210,
// so x = 60 gives 50 / 200, a quarter of the range. Points beside the track clamp to its ends, and
// a track without width gives 0.
int ReaderScrubber::_valueAt(double x) const {
    const QRectF track = trackRect();
    if (track.width() <= 0) {
        return 0;
    }
    return minimum() +
           int(std::lround(clamp01((x - track.left()) / track.width()) * (maximum() - minimum())));
}

void ReaderScrubber::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    const ReaderChromeColors colors = ReaderChromeColors::of(theme);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = trackRect();
    const double x = track.left() + fraction() * track.width();
    painter.setPen(Qt::NoPen);
    painter.setBrush(_dividerTrack ? theme.divider : colors.border);
    painter.drawRoundedRect(track, 2, 2);
    painter.setBrush(colors.accent);
    painter.drawRoundedRect(QRectF(track.left(), track.top(), x - track.left(), track.height()), 2, 2);
    const QPointF centre(x, track.center().y());
    if (isSliderDown() || _hovered) {
        painter.setBrush(withOpacity(colors.accent, 0.12));
        painter.drawEllipse(centre, 16, 16);
    }
    if (showsFocusRing(this)) {
        QPainterPath ring;
        ring.addEllipse(centre, 12, 12);
        paintFocusRing(painter, ring, theme);
    }
    // The thumb in the surface colour, set off by the accent.
    painter.setBrush(theme.scheme.surface);
    painter.setPen(QPen(colors.accent, 1.5));
    painter.drawEllipse(centre, 7.25, 7.25);
}

void ReaderScrubber::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The slider must be down before its position changes, because sliderMoved is emitted only
    // while it is. sliderPressed therefore goes out first, still with the old position. A press
    // exactly on the thumb's value emits no move, yet has started a drag.
    setSliderDown(true);
    setSliderPosition(_valueAt(event->position().x()));
    update();
    event->accept();
}

void ReaderScrubber::mouseMoveEvent(QMouseEvent *event) {
    if (isSliderDown()) {
        setSliderPosition(_valueAt(event->position().x()));
        update();
    }
    event->accept();
}

void ReaderScrubber::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && isSliderDown()) {
        // The last position is set while the slider is still down, so listeners get it as a move
        // before sliderReleased ends the drag.
        setSliderPosition(_valueAt(event->position().x()));
        setSliderDown(false);
        update();
    }
    event->accept();
}

void ReaderScrubber::enterEvent(QEnterEvent *event) {
    _hovered = true;
    update();
    QAbstractSlider::enterEvent(event);
}

void ReaderScrubber::leaveEvent(QEvent *event) {
    _hovered = false;
    update();
    QAbstractSlider::leaveEvent(event);
}

void ReaderScrubber::keyPressEvent(QKeyEvent *event) {
    // A slider's own keys step PageDown and Down towards its minimum, which over a book is back; the
    // scrubber's go the way the page keys turn.
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const std::pair<int, SliderAction> readingKeys[] = {
        {Qt::Key_PageDown, SliderPageStepAdd},
        {Qt::Key_PageUp, SliderPageStepSub},
        {Qt::Key_Down, SliderSingleStepAdd},
        {Qt::Key_Up, SliderSingleStepSub},
        {Qt::Key_Space, shift ? SliderPageStepSub : SliderPageStepAdd},
    };
    // triggerAction moves the position and emits actionTriggered, which the bottom capsule turns
    // into a seek. Keys not in the table, such as Left, Right, Home and End, keep the slider's own
    // handling.
    if (_readingKeys) {
        for (const auto &[key, action] : readingKeys) {
            if (event->key() == key) {
                triggerAction(action);
                event->accept();
                return;
            }
        }
    }
    QAbstractSlider::keyPressEvent(event);
}

// --- ReaderBottomCapsule

ReaderBottomCapsule::ReaderBottomCapsule(QWidget *parent)
    : ReaderFloatingCapsule(QMargins(12, 6, 12, 6), parent) {
    setObjectName(QStringLiteral("readerBottomCapsule"));
    auto *label = new ChromeText(TextRole::bodySmall, 0.7, Qt::AlignLeft, this);
    // The label and the percentage have fixed widths, so the track does not shift under the
    // pointer when their texts change.
    label->setFixedSize(110, 48);
    _label = label;
    _scrubber = new ReaderScrubber(this);
    _scrubber->setReadingKeys();
    _scrubber->setFixedHeight(48);
    auto *percent = new ChromeText(TextRole::bodySmall, 0.7, Qt::AlignRight, this);
    percent->setFixedSize(48, 48);
    _percent = percent;
    row()->addWidget(label);
    row()->addWidget(_scrubber, 1);
    row()->addSpacing(8);
    row()->addWidget(percent);
    setProgress(0);
    // A drag reports each value; a key moves at once, as a tap and release would.
    connect(_scrubber, &QAbstractSlider::sliderMoved, this,
            [this](int value) { _dragTo(double(value) / ReaderScrubber::kSteps); });
    // Starts the drag even when the press does not change the value, so a plain tap also ends in a
    // seek. A press elsewhere reports the old place first and the new one right after, through
    // sliderMoved.
    connect(_scrubber, &QAbstractSlider::sliderPressed, this, [this] { _dragTo(_scrubber->fraction()); });
    connect(_scrubber, &QAbstractSlider::sliderReleased, this, &ReaderBottomCapsule::_release);
    connect(_scrubber, &QAbstractSlider::actionTriggered, this, [this](int action) {
        // Dragging triggers SliderMove too and is already reported by _dragTo, so it is left out
        // here. The position is read because value() is not yet updated when this signal is
        // emitted.
        if (action != QAbstractSlider::SliderMove && !_scrubber->isSliderDown()) {
            emit seekRequested(double(_scrubber->sliderPosition()) / ReaderScrubber::kSteps);
        }
    });
}

ReaderBottomCapsule::~ReaderBottomCapsule() {
    // The tooltip belongs to the window and would outlive the capsule. If the window has already
    // deleted it, the guarded pointer is null and this does nothing.
    delete _tooltip.data();
}

void ReaderBottomCapsule::setLabel(const QString &label) {
    static_cast<ChromeText *>(_label)->setText(label);
    _label->setToolTip(label);
}

QString ReaderBottomCapsule::label() const {
    return static_cast<ChromeText *>(_label)->text();
}

// The percentage follows at once even during a drag, but the thumb stays with the pointer until
// _dragValue is cleared.
void ReaderBottomCapsule::setProgress(double progress) {
    _progress = clamp01(progress);
    static_cast<ChromeText *>(_percent)->setText(progressPercentText(_progress));
    _scrubber->setAccessibleName(static_cast<ChromeText *>(_percent)->text());
    if (!_dragValue) {
        _scrubber->setFraction(_progress);
    }
}

QString ReaderBottomCapsule::percentText() const {
    return static_cast<ChromeText *>(_percent)->text();
}

// Does nothing outside a drag, when no tooltip exists. It is placed anew because its width changes
// with the text.
void ReaderBottomCapsule::setTooltipText(const QString &text) {
    if (_tooltip) {
        static_cast<ScrubberTooltip *>(_tooltip.data())->setText(text);
        _placeTooltip();
    }
}

// The tooltip is made before the signal goes out, so a handler of dragValueChanged can already
// call setTooltipText.
void ReaderBottomCapsule::_dragTo(double fraction) {
    _dragValue = clamp01(fraction);
    if (!_tooltip) {
        _tooltip = new ScrubberTooltip(window());
        _tooltip->show();
    }
    _placeTooltip();
    emit dragValueChanged(*_dragValue);
}

void ReaderBottomCapsule::_release() {
    // The order matters: the value is read before it is cleared, and cleared before the signal, so
    // that a handler calling setProgress moves the thumb again. If the drag value was dropped on
    // the way, the thumb's own place is used.
    const double released = _dragValue.value_or(_scrubber->fraction());
    _dragValue.reset();
    delete _tooltip.data();
    emit seekRequested(released);
}

// In a window 1000 wide, with the track starting at 200, a drag at 0.5 puts the left edge at 200 +
// 0.5 × 0.6 × 1000 = 500. The top lies 22 above the scrubber.
void ReaderBottomCapsule::_placeTooltip() {
    if (!_tooltip || !_dragValue) {
        return;
    }
    QWidget *top = window();
    const QPoint sliderTopLeft = _scrubber->mapTo(top, QPoint(int(_scrubber->trackRect().left()), 0));
    const QSize size = _tooltip->sizeHint();
    // Its left edge follows the drag over 60 % of the window's width; it never leaves the window.
    const int x = sliderTopLeft.x() + int(std::lround(*_dragValue * 0.6 * top->width()));
    const int y = sliderTopLeft.y() - 22;
    // A tooltip 120 wide goes no further right than 880 in that window. In a window narrower than
    // the tooltip the upper bound is held at 0, since std::clamp needs its bounds in order.
    _tooltip->setGeometry(std::clamp(x, 0, std::max(0, top->width() - size.width())), std::max(0, y),
                          size.width(), size.height());
    _tooltip->raise();
}

void ReaderBottomCapsule::changeEvent(QEvent *event) {
    // A new parent can mean a new window, while the tooltip is still a child of the old one. It is
    // dropped along with the drag value, and the next drag step makes another.
    if (event->type() == QEvent::ParentChange && _tooltip) {
        delete _tooltip.data();
        _dragValue.reset();
    }
    ReaderFloatingCapsule::changeEvent(event);
}

// --- ReaderProgressHairline

ReaderProgressHairline::ReaderProgressHairline(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(1);
    setObjectName(QStringLiteral("readerProgressHairline"));
}

void ReaderProgressHairline::setProgress(double progress) {
    const double next = clamp01(progress);
    // The clamped values are compared, so repeated progress past an end does not repaint.
    if (next != _progress) {
        _progress = next;
        update();
    }
}

void ReaderProgressHairline::paintEvent(QPaintEvent *) {
    const ReaderChromeColors colors = ReaderChromeColors::of(AppScope::themeOf(this));
    QPainter painter(this);
    painter.fillRect(rect(), colors.hairlineTrack);
    // Painted over the full-width track: progress 0.25 in a width of 800 fills the first 200.
    painter.fillRect(QRectF(0, 0, _progress * width(), height()), colors.accent);
}

} // namespace pagora
