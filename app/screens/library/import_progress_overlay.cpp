/*
 * Paints a spinning arc and two input-blocking covers, one with a progress card for imports and
 * one with a bare spinner. For the import cover, each report enters through setProgress, which
 * stores it, starts or stops the bar's sweep, and handles visibility and keyboard focus; painting
 * then reads the stored report. The card's size is computed from the same texts that are painted,
 * so the measuring and painting code must change together. Both covers watch their parent's resize
 * events to keep its full area covered.
 */
#include "screens/library/import_progress_overlay.h"

#include "l10n/app_localizations.h"
#include "theme/app_scope.h"
#include "widgets/kit_paint.h"
#include "widgets/overlay.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace pagora {

namespace {

constexpr int kPadding = 24;
constexpr int kSpinnerSize = 20;
constexpr int kBarHeight = 4;
constexpr int kTurnMs = 1000;
constexpr int kSweepMs = 1400;

// A soft shadow around a rounded card: a few widening, fading outlines.
void paintCardShadow(QPainter &painter, const QRectF &card, qreal radius, bool dark) {
    // Each pass fills a shape one pixel larger on every side and shifted 3 pixels down, with the
    // radius growing alongside. The fills overlap, so the shadow is densest next to the card and
    // fades outwards. The card has to be painted afterwards to hide the filled middle.
    for (int i = 1; i <= 8; ++i) {
        QPainterPath path;
        path.addRoundedRect(card.adjusted(-i, -i + 3, i, i + 3), radius + i, radius + i);
        painter.fillPath(path, QColor(0, 0, 0, dark ? 14 : 7));
    }
}

} // namespace

Spinner::Spinner(int size, QWidget *parent) : QWidget(parent) {
    setFixedSize(size, size);
    // Mouse events pass through to the widget underneath the arc, so a click on it is handled by
    // the cover.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _turn = new QVariantAnimation(this);
    _turn->setStartValue(0.0);
    _turn->setEndValue(360.0);
    _turn->setDuration(kTurnMs);
    // A loop count of -1 repeats until stop() is called.
    _turn->setLoopCount(-1);
    connect(_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

// The animation is tied to visibility, so a hidden spinner causes no timer ticks or repaints.
void Spinner::showEvent(QShowEvent *) {
    _turn->start();
}

void Spinner::hideEvent(QHideEvent *) {
    _turn->stop();
}

void Spinner::paintEvent(QPaintEvent *) {
    ++_paints;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A tenth of the width but at least 2: size 20 gives a stroke of 2, size 40 gives 4.
    const qreal stroke = std::max(2.0, width() / 10.0);
    QPen pen(AppScope::themeOf(this).scheme.primary, stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The pen is centred on the arc's line, so the inset keeps the outer half of the stroke inside
    // the widget.
    const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    const qreal angle = _turn->currentValue().toReal();
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise. Negating the start makes
    // the three-quarter arc turn clockwise.
    painter.drawArc(box, int(-angle * 16), 270 * 16);
}

// The parent must not be null, as it is used for the geometry and the event filter. The overlay
// starts hidden and appears with the first report that says an import is running.
ImportProgressOverlay::ImportProgressOverlay(QWidget *parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(AppLocalizations::of(parent).text(QStringLiteral("正在导入书籍"), QStringLiteral("Importing book")));
    _spinner = new Spinner(kSpinnerSize, this);
    _sweep = new QVariantAnimation(this);
    _sweep->setStartValue(0.0);
    _sweep->setEndValue(1.0);
    _sweep->setDuration(kSweepMs);
    _sweep->setLoopCount(-1);
    // Just the card is repainted for a sweep step, not the whole dimmed area.
    connect(_sweep, &QVariantAnimation::valueChanged, this, [this] { update(cardRect()); });
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    hide();
}

void ImportProgressOverlay::setProgress(const ImportProgress &progress) {
    _progress = progress;
    if (!progress.importing) {
        _sweep->stop();
        // The keyboard goes back where it was, not to whatever follows the overlay in the tab chain.
        if (window()->focusWidget() == this && _previousFocus) {
            // Focus is handed back before hide(), while the overlay still holds it. The QPointer
            // is null if that widget was destroyed during the import, and then nothing is
            // restored.
            _previousFocus->setFocus(Qt::OtherFocusReason);
        }
        hide();
        return;
    }
    // A total of 0 means the amount is unknown. Further reports of that kind leave a running sweep
    // alone, so it does not jump back to its start.
    if (progress.totalCount == 0) {
        if (_sweep->state() != QAbstractAnimation::Running) {
            _sweep->start();
        }
    } else {
        _sweep->stop();
    }
    setGeometry(parentWidget()->rect());
    // Done just on the change from hidden to shown. Later reports must not store the focus again,
    // because by then the overlay itself may hold it.
    if (isHidden()) {
        _previousFocus = window()->focusWidget();
        show();
        raise();
        setFocus(Qt::OtherFocusReason);
    }
    // The card's height changes with the stage and file texts, which moves its top edge, so the
    // spinner is placed anew for each report. The extra 2 pixels centre its 20 in the 24-pixel
    // title line.
    _spinner->move(cardRect().topLeft() + QPoint(kPadding, kPadding + 2));
    update();
}

QString ImportProgressOverlay::countText() const {
    if (_progress.totalCount == 0) {
        return AppLocalizations::of(this).text(QStringLiteral("处理中…"), QStringLiteral("Processing…"));
    }
    return QString::number(_progress.completedCount) + QStringLiteral(" / ") + QString::number(_progress.totalCount);
}

// Adds up the same blocks that paintEvent walks through with y. The fixed parts come to 114
// pixels: 24 + 24 + 12 above the stage text and 16 + 4 + 10 + 24 around the count line. The texts'
// own heights, and 6 more before a file name, are added to that.
int ImportProgressOverlay::_cardHeight() const {
    const ThemeData &theme = AppScope::themeOf(this);
    const qreal inner = kCardWidth - 2 * kPadding;
    qreal height = kPadding + 24 + 12 + paragraphHeight(theme.style(TextRole::bodyMedium), _progress.stage, inner);
    if (!_progress.currentFile.isEmpty()) {
        const TextStyle small = theme.style(TextRole::bodySmall);
        // Capped at two lines, the same limit the file name is elided to when painted.
        height += 6 + std::min(paragraphHeight(small, _progress.currentFile, inner), 2 * small.lineBox());
    }
    height += 16 + kBarHeight + 10 + theme.style(TextRole::labelMedium).lineBox() + kPadding;
    return int(std::ceil(height));
}

QRect ImportProgressOverlay::cardRect() const {
    // Leaves at least 16 pixels on each side: an overlay 300 wide gets a card of 268, one 400 wide
    // gets the full 320. The explicit this-> is needed because the local width hides the member
    // function.
    const int width = std::min(kCardWidth, this->width() - 32);
    const int height = _cardHeight();
    return QRect((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

void ImportProgressOverlay::paintEvent(QPaintEvent *) {
    ++_paints;
    const ThemeData &theme = AppScope::themeOf(this);
    const AppLocalizations &l = AppLocalizations::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity 0.18 becomes an alpha of 45 out of 255.
    painter.fillRect(rect(), QColor(0, 0, 0, int(255 * kScrimOpacity)));

    const QRectF card = cardRect();
    paintCardShadow(painter, card, kCardRadius, theme.dark);
    QPainterPath shape;
    shape.addRoundedRect(card, kCardRadius, kCardRadius);
    painter.fillPath(shape, theme.dark ? theme.scheme.surfaceContainerHigh : QColor(Qt::white));

    const qreal left = card.left() + kPadding;
    const qreal inner = card.width() - 2 * kPadding;
    qreal y = card.top() + kPadding;
    TextStyle title = theme.style(TextRole::titleMedium).withColor(theme.scheme.onSurface);
    title.weight = 600;
    drawTextLine(painter, QRectF(left + kSpinnerSize + 12, y, inner - kSpinnerSize - 12, 24), title,
                 l.text(QStringLiteral("正在导入书籍"), QStringLiteral("Importing book")));
    y += 24 + 12;
    const TextStyle stage = theme.style(TextRole::bodyMedium).withColor(theme.scheme.onSurface);
    const qreal stageHeight = paragraphHeight(stage, _progress.stage, inner);
    drawParagraph(painter, QRectF(left, y, inner, stageHeight), stage, _progress.stage);
    y += stageHeight;
    if (!_progress.currentFile.isEmpty()) {
        y += 6;
        const TextStyle file = theme.style(TextRole::bodySmall).withColor(theme.scheme.onSurfaceVariant);
        // Advances by the height the call returns, so a one-line name does not leave a gap for a
        // second line.
        y += drawParagraphElided(painter, QRectF(left, y, inner, 2 * file.lineBox()), file, _progress.currentFile, 2);
    }
    y += 16;
    const QRectF track(left, y, inner, kBarHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(theme.scheme.primary, 0.18));
    painter.drawRoundedRect(track, kBarHeight / 2.0, kBarHeight / 2.0);
    painter.setBrush(theme.scheme.primary);
    if (_progress.totalCount > 0) {
        // The cast avoids integer division, so 3 of 5 gives 0.6 instead of 0. Clamping keeps the
        // bar inside its track if the completed count exceeds the total.
        const qreal fraction = std::clamp(qreal(_progress.completedCount) / _progress.totalCount, 0.0, 1.0);
        if (fraction > 0) {
            painter.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * fraction, kBarHeight),
                                    kBarHeight / 2.0, kBarHeight / 2.0);
        }
    } else {
        // Running without a value: a segment a third of the track wide sweeps across it.
        const qreal t = _sweep->currentValue().toReal();
        const qreal segment = track.width() / 3;
        // At t = 0 the segment ends exactly at the track's left edge, and at t = 1 it starts at
        // the right edge, so the loop restarts unseen. On a track of 270 the segment is 90 wide
        // and its start runs from -90 to 270. Intersecting with the track cuts off what sticks
        // out.
        const qreal start = track.left() - segment + t * (track.width() + segment);
        const QRectF run = QRectF(start, track.top(), segment, kBarHeight).intersected(track);
        painter.drawRoundedRect(run, kBarHeight / 2.0, kBarHeight / 2.0);
    }
    y += kBarHeight + 10;
    const TextStyle count = theme.style(TextRole::labelMedium).withColor(theme.scheme.onSurfaceVariant);
    drawTextLine(painter, QRectF(left, y, inner, count.lineBox()), count, countText(), Qt::AlignRight | Qt::AlignVCenter);
}

void ImportProgressOverlay::resizeEvent(QResizeEvent *) {
    _spinner->move(cardRect().topLeft() + QPoint(kPadding, kPadding + 2));
}

bool ImportProgressOverlay::eventFilter(QObject *watched, QEvent *event) {
    // Just follows the size; the event goes on to the parent, which still handles its own resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

// Everything aimed at the shelf below is taken here while the import runs.
void ImportProgressOverlay::mousePressEvent(QMouseEvent *event) {
    // An event left unaccepted would travel on to the parent widget.
    event->accept();
}

void ImportProgressOverlay::keyPressEvent(QKeyEvent *event) {
    event->accept();
}

void ImportProgressOverlay::wheelEvent(QWheelEvent *event) {
    event->accept();
}

// Shows itself and takes the focus on construction. It has no way to close itself, so the creator
// ends it by deleting it.
BusyOverlay::BusyOverlay(QWidget *anchor) : QWidget(overlayHost(anchor)) {
    setFocusPolicy(Qt::StrongFocus);
    auto *spinner = new Spinner(40, this);
    setGeometry(parentWidget()->rect());
    // Centring relies on the geometry set just before.
    spinner->move((width() - spinner->width()) / 2, (height() - spinner->height()) / 2);
    parentWidget()->installEventFilter(this);
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
}

void BusyOverlay::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 82));
    painter.setRenderHint(QPainter::Antialiasing);
    // An 80-pixel box around the centre leaves 20 pixels on each side of the 40-pixel spinner.
    const QRectF box(width() / 2.0 - 40, height() / 2.0 - 40, 80, 80);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppScope::themeOf(this).scheme.surfaceContainerHigh);
    painter.drawRoundedRect(box, 16, 16);
}

bool BusyOverlay::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        // The spinner is not kept in a field, so it is looked up among the children.
        if (auto *spinner = findChild<Spinner *>()) {
            spinner->move((width() - spinner->width()) / 2, (height() - spinner->height()) / 2);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BusyOverlay::mousePressEvent(QMouseEvent *event) {
    event->accept();
}

// Swallows keys that reach the cover, Escape included, so they do not get to the widgets below.
void BusyOverlay::keyPressEvent(QKeyEvent *event) {
    event->accept();
}

} // namespace pagora
