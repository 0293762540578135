/*
 * Lays a child widget out to fill the area and floats a small text badge over its top right
 * corner. The child sits in a layout without margins; the badge stays outside that layout and is
 * placed by hand. The constructor and both setters end in _update, which fills, places and shows
 * or hides the badge from the two flags, while a resize only places it again.
 */
#include "epub_v3/render/layout_debug_overlay.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QVBoxLayout>
#include <cmath>

namespace pagora::epub {

namespace {

constexpr int kInset = 12;
constexpr double kRadius = 8;
constexpr int kPadX = 10;
constexpr int kPadY = 8;
constexpr int kFontPixels = 12;
constexpr double kOpacity = 0.7;

class DebugBadge final : public QWidget {
public:
    explicit DebugBadge(QWidget *parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        QFont f = font();
        f.setPixelSize(kFontPixels);
        setFont(f);
    }

    // Resizes the badge to its text, so whoever places it by its right edge must do so after this
    // call. An advance of 60.2 is rounded up and padded to 61 + 20 = 81.
    void setText(const QString &text) {
        _text = text;
        const QFontMetricsF metrics(font());
        resize(int(std::ceil(metrics.horizontalAdvance(_text))) + 2 * kPadX,
               int(std::ceil(metrics.height())) + 2 * kPadY);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        painter.fillPath(box, QColor(0, 0, 0, int(std::lround(255 * kOpacity))));
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(kPadX, kPadY, -kPadX, -kPadY), Qt::AlignLeft | Qt::AlignVCenter,
                         _text);
    }

private:
    QString _text;
};

} // namespace

LayoutDebugOverlay::LayoutDebugOverlay(QWidget *child, bool showLayoutDebug, bool showSelectionDebug,
                                       QWidget *parent)
    : QWidget(parent), _child(child), _badge(new DebugBadge(this)), _showLayoutDebug(showLayoutDebug),
      _showSelectionDebug(showSelectionDebug) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (_child) {
        layout->addWidget(_child);
    }
    _update();
}

void LayoutDebugOverlay::setShowLayoutDebug(bool show) {
    _showLayoutDebug = show;
    _update();
}

void LayoutDebugOverlay::setShowSelectionDebug(bool show) {
    _showSelectionDebug = show;
    _update();
}

QString LayoutDebugOverlay::badgeText() const {
    QStringList labels;
    if (_showLayoutDebug) {
        labels << QStringLiteral("layout");
    }
    if (_showSelectionDebug) {
        labels << QStringLiteral("selection");
    }
    return labels.join(QStringLiteral(" + "));
}

void LayoutDebugOverlay::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _badge->move(width() - kInset - _badge->width(), kInset);
}

void LayoutDebugOverlay::_update() {
    const QString text = badgeText();
    // The cast holds because the constructor stores nothing but a DebugBadge here. The text goes
    // in first since the move needs the new width: an 81 wide badge in a 400 wide overlay lands at
    // x 307.
    static_cast<DebugBadge *>(_badge)->setText(text);
    _badge->move(width() - kInset - _badge->width(), kInset);
    _badge->setVisible(!text.isEmpty());
    // The badge is created before the child joins the layout, and later siblings stack above
    // earlier ones, so without this the child would cover it.
    _badge->raise();
}

} // namespace pagora::epub
