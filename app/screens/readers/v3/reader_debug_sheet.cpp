/*
 * Draws a labelled switch row and builds the developer sheet out of book facts and two such rows.
 * A click on a row changes nothing by itself: the row emits the state it would like, the sheet
 * passes that on as layoutSwitched or selectionSwitched, and the thumb moves once the sheet's
 * owner answers through setSwitches. The facts come in through setInfo, which throws away the old
 * labels and builds new ones, and lines() reads the texts back from those same labels.
 */
#include "screens/readers/v3/reader_debug_sheet.h"

#include "theme/app_scope.h"
#include "widgets/kit_paint.h"
#include "widgets/text_label.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace pagora {

namespace {

// The switch's track. Its ends are half circles of radius 16, and the thumb's centre stands 16 in
// from either end, so it shares their centre.
constexpr QSizeF kTrack(52, 32);

} // namespace

ReaderSwitchRow::ReaderSwitchRow(const QString &title, const QString &subtitle, QWidget *parent)
    : KitAbstractButton(parent), _title(title), _subtitle(subtitle) {
    setCheckable(true);
    // The painted title comes from _title; the button's own text is never drawn here and serves
    // the button base class.
    setText(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // nextCheckState does nothing in this class, so isChecked() still holds the old state when
    // clicked arrives, and its opposite is the state asked for. An off row emits true and stays
    // off until setChecked(true).
    connect(this, &QAbstractButton::clicked, this, [this] { emit switchRequested(!isChecked()); });
}

QSize ReaderSwitchRow::sizeHint() const {
    return QSize(360, 72);
}

void ReaderSwitchRow::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown() || isHovered()) {
        painter.fillRect(rect(), withOpacity(theme.scheme.onSurface, isDown() ? 0.12 : 0.08));
    }
    // In a row of 360 by 72 the track starts at x = 360 - 16 - 52 = 292 and y = (72 - 32) / 2 =
    // 20.
    const QRectF track(width() - 16 - kTrack.width(), (height() - kTrack.height()) / 2, kTrack.width(),
                       kTrack.height());
    const TextStyle title = theme.style(TextRole::bodyLarge).withColor(theme.scheme.onSurface);
    const TextStyle subtitle = theme.style(TextRole::bodyMedium).withColor(theme.scheme.onSurfaceVariant);
    // Leaves 16 before the texts and 16 between them and the track: 260 for a row 360 wide.
    const qreal textWidth = track.left() - 16 - 16;
    // Centres the two lines as one block, so the subtitle sits directly under the title at any row
    // height.
    const qreal top = (height() - title.lineBox() - subtitle.lineBox()) / 2;
    drawTextLine(painter, QRectF(16, top, textWidth, title.lineBox()), title, _title);
    drawTextLine(painter, QRectF(16, top + title.lineBox(), textWidth, subtitle.lineBox()), subtitle,
                 _subtitle);

    const bool on = isChecked();
    QPainterPath shape;
    shape.addRoundedRect(track, track.height() / 2, track.height() / 2);
    painter.setPen(on ? Qt::NoPen : QPen(theme.scheme.outline, 2));
    painter.setBrush(on ? theme.scheme.primary : theme.scheme.surfaceContainerHighest);
    painter.drawPath(shape);
    const qreal radius = on ? 12 : 8;
    // QRectF::right() is the true edge, so for a track from 292 to 344 the thumb's centre is at
    // 328 when on and 308 when off.
    const QPointF centre(on ? track.right() - 16 : track.left() + 16, track.center().y());
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? theme.scheme.onPrimary : theme.scheme.outline);
    painter.drawEllipse(centre, radius, radius);
    // The ring follows the track's shape, not the whole row, although the whole row is the button.
    if (showsFocusRing(this)) {
        paintFocusRing(painter, shape, theme);
    }
}

ReaderDebugSheet::ReaderDebugSheet(QWidget *parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("V3 调试信息"));
    auto *title = new TextLabel(TextRole::titleLarge, ColorRole::onSurface, this);
    title->setStyleTweak({std::nullopt, 700, false});
    title->setText(QStringLiteral("V3 调试信息"));
    _layout = new ReaderSwitchRow(QStringLiteral("显示布局调试覆盖层"),
                                  QStringLiteral("用于页边界、行盒与 offset 范围调试"), this);
    _selection = new ReaderSwitchRow(QStringLiteral("显示选区调试覆盖层"),
                                     QStringLiteral("用于选区、坐标和字符范围映射调试"), this);
    // The switch rows run to the sheet's edges; their own padding lines their texts up with the lines.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 16);
    layout->setSpacing(0);
    auto *text = new QVBoxLayout();
    text->setContentsMargins(16, 0, 16, 0);
    text->setSpacing(0);
    text->addWidget(title);
    text->addSpacing(12);
    // The facts have a layout of their own, so that setInfo can empty it without touching the
    // title or the switches.
    _info = new QVBoxLayout();
    _info->setSpacing(2);
    text->addLayout(_info);
    layout->addLayout(text);
    layout->addSpacing(12);
    layout->addWidget(_layout);
    layout->addWidget(_selection);
    connect(_layout, &ReaderSwitchRow::switchRequested, this, &ReaderDebugSheet::layoutSwitched);
    connect(_selection, &ReaderSwitchRow::switchRequested, this, &ReaderDebugSheet::selectionSwitched);
}

void ReaderDebugSheet::setInfo(const ReaderDebugInfo &info) {
    // takeAt hands the item over to the caller, and deleting an item does not delete its widget,
    // so both go here. The spacing before the chapter heading is an item with a null widget, for
    // which the first delete does nothing.
    while (QLayoutItem *item = _info->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The labels were just deleted, so the list must be emptied before lines() can read it again.
    _labels.clear();
    const auto add = [this](const QString &text, std::optional<int> weight = std::nullopt) {
        auto *label = new TextLabel(TextRole::bodyMedium, ColorRole::onSurface, this);
        label->setText(text);
        if (weight) {
            label->setStyleTweak({std::nullopt, weight, false});
        }
        _info->addWidget(label);
        _labels.append(label);
        return label;
    };
    for (const QString &line : info.lines) {
        add(line);
    }
    // With no first chapters, both the gap and the heading are left out.
    if (!info.firstChapters.isEmpty()) {
        _info->addSpacing(8);
        add(QStringLiteral("前两章："), 600);
        for (const QString &line : info.firstChapters) {
            add(line);
        }
    }
    updateGeometry();
}

void ReaderDebugSheet::setSwitches(bool layout, bool selection) {
    // setChecked does not emit clicked, so showing the given state cannot come back as another
    // switch request.
    _layout->setChecked(layout);
    _selection->setChecked(selection);
}

QStringList ReaderDebugSheet::lines() const {
    QStringList lines;
    for (const TextLabel *label : _labels) {
        lines << label->text();
    }
    return lines;
}

} // namespace pagora
