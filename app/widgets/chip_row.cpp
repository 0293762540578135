/*
 * Lays out a line of chips in a scroll area with hidden bars, beside an optional toggle button.
 * Changes of chips, labels, threshold, state or width end in refresh(), which derives the toggle,
 * the wrapping, the geometry and the fixed height anew. A click on the toggle changes nothing
 * here: it goes out as toggleClicked, and the row flips only when setExpanded() is called. While
 * collapsed, wheel events caught at the viewport move the scroll bar.
 */
#include "widgets/chip_row.h"

#include "widgets/chip.h"
#include "widgets/flow_layout.h"
#include "widgets/icon_button.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace pagora {
namespace {

constexpr int kSide = 16;
constexpr int kTop = 4;
constexpr int kBottom = 8;
constexpr int kChipHeight = 32;
constexpr int kToggleSize = 32;

} // namespace

ChipRow::ChipRow(QWidget *parent) : QWidget(parent) {
    _scroll = new QScrollArea(this);
    // The chips are the stops of Tab; the row itself would show no focus.
    _scroll->setFocusPolicy(Qt::NoFocus);
    _content = new QWidget();
    _flow = new FlowLayout(_content, 8, 4);
    _toggle = new IconButton(QStringLiteral("expand_more"), QString(), this, kToggleSize, 20);
    _flow->setWrapping(false);
    _scroll->setWidget(_content);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    _content->setAutoFillBackground(false);
    _scroll->viewport()->installEventFilter(this);
    _toggle->hide();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(_toggle, &QAbstractButton::clicked, this, &ChipRow::toggleClicked);
    refresh();
}

void ChipRow::setChips(const QList<Chip *> &chips) {
    for (Chip *chip : std::as_const(_chips)) {
        _flow->removeWidget(chip);
        chip->deleteLater();
        // Deletion waits for the event loop, so the chip is hidden at once. Old chips are deleted
        // even if the new list holds them, so pass new ones.
        chip->hide();
    }
    _chips = chips;
    for (Chip *chip : chips) {
        _flow->addWidget(chip);
        chip->show();
    }
    refresh();
}

void ChipRow::setExpanded(bool expanded) {
    if (_expanded == expanded) {
        return;
    }
    _expanded = expanded;
    refresh();
}

void ChipRow::setToggleThreshold(int count) {
    _threshold = count;
    refresh();
}

void ChipRow::setToggleLabels(const QString &expand, const QString &collapse) {
    _expandLabel = expand;
    _collapseLabel = collapse;
    refresh();
}

int ChipRow::contentWidthFor(int width) const {
    // isVisibleTo() answers for the toggle even while the row itself is not shown. A width of 400
    // leaves 400 - 32 - 40 = 328 with the toggle and 368 without.
    const int toggle = _toggle->isVisibleTo(this) ? kToggleSize + 8 : 0;
    return std::max(0, width - 2 * kSide - toggle);
}

int ChipRow::heightForWidth(int width) const {
    const int chips =
        _expanded ? std::max(kChipHeight, _flow->heightForWidth(contentWidthFor(width))) : kChipHeight;
    return kTop + chips + kBottom;
}

QSize ChipRow::sizeHint() const {
    return QSize(320, heightForWidth(width() > 0 ? width() : 320));
}

void ChipRow::refresh() {
    // Must come first, since contentWidthFor() reads the toggle's visibility. With a threshold of
    // 3, the fourth chip brings the toggle.
    _toggle->setVisible(_chips.size() > _threshold);
    _toggle->setIconName(_expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"));
    _toggle->setLabel(_expanded ? _collapseLabel : _expandLabel);
    _flow->setWrapping(_expanded);
    const int contentWidth = contentWidthFor(width());
    const int height = heightForWidth(width());
    _scroll->setGeometry(kSide, kTop, contentWidth, height - kTop - kBottom);
    _toggle->move(width() - kSide - kToggleSize, kTop + (kChipHeight - kToggleSize) / 2);
    if (_expanded) {
        _content->setMinimumWidth(0);
    } else {
        // The scroll area fits the content to its viewport but not below this minimum, which gives
        // the hidden bar its range. Expanded, it is 0 so that the lines can wrap.
        _content->setMinimumWidth(_flow->sizeHint().width());
    }
    setFixedHeight(height);
    updateGeometry();
}

void ChipRow::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    refresh();
}

bool ChipRow::eventFilter(QObject *watched, QEvent *event) {
    // Collapsed, an up-down wheel turn scrolls the line sideways.
    if (watched == _scroll->viewport() && event->type() == QEvent::Wheel && !_expanded) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        QScrollBar *bar = _scroll->horizontalScrollBar();
        if (bar->maximum() > 0) {
            const QPoint pixels = wheel->pixelDelta();
            const QPoint angle = wheel->angleDelta();
            // The larger axis counts. Pixel deltas are used as they are, angles are halved: a
            // notch of 120 scrolls by 60.
            const int delta = !pixels.isNull()
                                  ? (std::abs(pixels.x()) > std::abs(pixels.y()) ? pixels.x() : pixels.y())
                                  : (std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y()) / 2;
            bar->setValue(bar->value() - delta);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace pagora
