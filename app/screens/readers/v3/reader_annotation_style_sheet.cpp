/*
 * Builds a form of style chips, colour swatches and a submit button, and turns the choice into a
 * draft for the caller. The choice lives in two fields, a style key and an ARGB colour, and the
 * constructor fills them from an earlier draft if one is given. A click goes through setStyle or
 * setColorValue, which store it and call _refresh to set the check marks. Confirming passes
 * draft() to the enclosing BottomSheet, and the coroutine waiting in show() takes it from there.
 */
#include "screens/readers/v3/reader_annotation_style_sheet.h"

#include "theme/app_scope.h"
#include "widgets/chip.h"
#include "widgets/flow_layout.h"
#include "widgets/kit_abstract_button.h"
#include "widgets/kit_button.h"
#include "widgets/kit_paint.h"
#include "widgets/overlay.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace pagora {

namespace {

// A round colour swatch of 34; the chosen one has a 2-pixel ring in black at 87 %.
class ColorSwatch : public KitAbstractButton {
public:
    ColorSwatch(quint32 color, QWidget *parent) : KitAbstractButton(parent), _color(color) {
        setCheckable(true);
        setAccessibleName(QColor::fromRgba(color).name(QColor::HexArgb));
    }
    quint32 color() const { return _color; }
    QSize sizeHint() const override { return QSize(34, 34); }

protected:
    // Empty, so a click never toggles the swatch by itself: the check mark comes from _refresh,
    // and clicking the chosen colour again leaves it chosen.
    void nextCheckState() override {}
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // In a 34-pixel swatch the disc is 32 across. The ring's centre line is 30 across and its
        // pen 2 wide, so its outer edge meets the disc's and nothing spills over.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(_color));
        painter.drawEllipse(box);
        if (isChecked()) {
            QColor ring(0, 0, 0);
            ring.setAlphaF(0.87f);
            painter.setPen(QPen(ring, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(box.adjusted(1, 1, -1, -1));
        }
        if (showsFocusRing(this)) {
            QPainterPath shape;
            shape.addEllipse(QRectF(rect()));
            paintFocusRing(painter, shape, AppScope::themeOf(this));
        }
    }

private:
    quint32 _color;
};

// The role arrives as an int and is cast back here. Of the roles, titleMedium alone is made bold;
// the others keep the theme's weight.
QLabel *heading(const QString &text, int role, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    const ThemeData &theme = AppScope::themeOf(parent);
    TextStyle style = theme.style(TextRole(role));
    QFont font = style.font();
    if (TextRole(role) == TextRole::titleMedium) {
        font.setWeight(QFont::Bold);
    }
    label->setFont(font);
    return label;
}

} // namespace

const QList<quint32> &ReaderAnnotationStyleSheet::colors() {
    static const QList<quint32> kColors{0xFFFFEB3B, 0xFFFFB74D, 0xFFE57373, 0xFFF06292,
                                        0xFFBA68C8, 0xFF64B5F6, 0xFF4DD0E1, 0xFF81C784};
    return kColors;
}

ReaderAnnotationStyleSheet::ReaderAnnotationStyleSheet(std::optional<ReaderAnnotationStyleDraft> initialDraft,
                                                       QString submitLabel, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("readerAnnotationStyleSheet"));
    setAccessibleName(QStringLiteral("标记样式"));
    // Two draft fields fold into one key: a highlight becomes "highlight" whatever its line style,
    // and anything else is known by its line style. A line style without a chip is kept as the
    // key, so no chip is checked but draft() still returns it.
    if (initialDraft) {
        _style = initialDraft->annotationType == QStringLiteral("highlight") ? QStringLiteral("highlight")
                                                                            : initialDraft->lineStyle;
        _colorValue = quint32(initialDraft->colorValue);
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 4, 20, 20);
    layout->setSpacing(10);
    layout->addWidget(heading(QStringLiteral("标记样式"), int(TextRole::titleMedium), this));
    layout->addWidget(heading(QStringLiteral("样式"), int(TextRole::labelLarge), this));
    auto *chips = new QWidget(this);
    auto *chipFlow = new FlowLayout(chips, 8, 8);
    chipFlow->setContentsMargins(0, 0, 0, 0);
    for (const auto &[key, label] : {std::pair{QStringLiteral("solid"), QStringLiteral("实线")},
                                     std::pair{QStringLiteral("dashed"), QStringLiteral("虚线")},
                                     std::pair{QStringLiteral("highlight"), QStringLiteral("荧光笔")}}) {
        auto *chip = new Chip(label, chips);
        chip->setCheckable(true);
        // _refresh and styleChip find a chip by this key, so the visible label can change freely.
        chip->setProperty("styleKey", key);
        chipFlow->addWidget(chip);
        _chips << chip;
        // The key is copied into the lambda, which outlives the loop's list of pairs.
        connect(chip, &QAbstractButton::clicked, this, [this, key = key] { setStyle(key); });
    }
    layout->addWidget(chips);
    layout->addWidget(heading(QStringLiteral("颜色"), int(TextRole::labelLarge), this));
    auto *swatches = new QWidget(this);
    auto *swatchFlow = new FlowLayout(swatches, 10, 10);
    swatchFlow->setContentsMargins(0, 0, 0, 0);
    for (const quint32 color : colors()) {
        auto *swatch = new ColorSwatch(color, swatches);
        swatchFlow->addWidget(swatch);
        _colorButtons << swatch;
        connect(swatch, &QAbstractButton::clicked, this, [this, color] { setColorValue(color); });
    }
    layout->addWidget(swatches);
    layout->addSpacing(6);
    _submitButton = new KitButton(KitButton::Kind::filled, submitLabel, this);
    _submitButton->setMinimumHeight(44);
    _submitButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(_submitButton);
    connect(_submitButton, &QAbstractButton::clicked, this, &ReaderAnnotationStyleSheet::_confirm);
    // Has to follow both loops, since it walks the chips and swatches they made.
    _refresh();
}

// The arguments are taken by value and moved into the form before the coroutine suspends, so
// nothing refers to the caller's strings while the sheet is open. An answer that does not hold a
// draft counts as dismissal and gives nullopt.
QCoro::Task<std::optional<ReaderAnnotationStyleDraft>>
ReaderAnnotationStyleSheet::show(QWidget *anchor, std::optional<ReaderAnnotationStyleDraft> initialDraft,
                                 QString submitLabel) {
    const QVariant answer =
        co_await BottomSheet::show(anchor, new ReaderAnnotationStyleSheet(std::move(initialDraft), std::move(submitLabel)));
    if (!answer.canConvert<ReaderAnnotationStyleDraft>()) {
        co_return std::nullopt;
    }
    co_return answer.value<ReaderAnnotationStyleDraft>();
}

// Unfolds the key into the draft's fields. "dashed" gives an underline with line style dashed, no
// fill and opacity 1.0; "highlight" gives a solid line style, a marker fill and opacity 0.35. Of
// an initial draft, just the style key and the colour carry over; weight and opacity are set anew.
ReaderAnnotationStyleDraft ReaderAnnotationStyleSheet::draft() const {
    ReaderAnnotationStyleDraft draft;
    draft.colorValue = _colorValue;
    draft.lineWeight = QStringLiteral("normal");
    if (_style == QStringLiteral("highlight")) {
        draft.annotationType = QStringLiteral("highlight");
        draft.lineStyle = QStringLiteral("solid");
        draft.fillStyle = QStringLiteral("marker");
        draft.opacity = 0.35;
    } else {
        draft.annotationType = QStringLiteral("underline");
        draft.lineStyle = _style;
        draft.fillStyle = QString();
        draft.opacity = 1.0;
    }
    return draft;
}

Chip *ReaderAnnotationStyleSheet::styleChip(const QString &key) const {
    for (Chip *chip : _chips) {
        if (chip->property("styleKey").toString() == key) {
            return chip;
        }
    }
    return nullptr;
}

QWidget *ReaderAnnotationStyleSheet::colorButton(quint32 color) const {
    for (QWidget *button : _colorButtons) {
        // The cast holds because the constructor puts nothing but ColorSwatch objects in this
        // list.
        if (static_cast<ColorSwatch *>(button)->color() == color) {
            return button;
        }
    }
    return nullptr;
}

// The key is not checked against the chips: one without a chip unchecks them all and becomes the
// draft's line style.
void ReaderAnnotationStyleSheet::setStyle(const QString &key) {
    _style = key;
    _refresh();
}

void ReaderAnnotationStyleSheet::setColorValue(quint32 color) {
    _colorValue = color;
    _refresh();
}

// Sets all check marks from the two fields, undoing whatever a click did to a chip's own state.
// setChecked does not emit clicked, so this cannot call itself again.
void ReaderAnnotationStyleSheet::_refresh() {
    for (Chip *chip : _chips) {
        chip->setChecked(chip->property("styleKey").toString() == _style);
    }
    for (QWidget *button : _colorButtons) {
        auto *swatch = static_cast<ColorSwatch *>(button);
        swatch->setChecked(swatch->color() == _colorValue);
        swatch->update();
    }
}

void ReaderAnnotationStyleSheet::_confirm() {
    // Outside a BottomSheet there is nobody to answer, and the button does nothing.
    if (BottomSheet *sheet = BottomSheet::of(this)) {
        sheet->finish(QVariant::fromValue(draft()));
    }
}

} // namespace pagora
