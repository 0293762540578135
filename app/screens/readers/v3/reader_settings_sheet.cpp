/*
 * Lays out the reading settings and translates between what the controls hold (segment indexes,
 * whole slider steps) and the values the owner deals in. Values come in through setValues, which
 * alone changes _values, and choices go out as signals. A choice therefore isn't recorded here
 * until the owner answers with setValues. The constructor builds and connects the controls, fills
 * in their labels and segments, and only then selects the starting values. A change of language or
 * parent refreshes the texts alone.
 */
#include "screens/readers/v3/reader_settings_sheet.h"

#include "l10n/app_localizations.h"
#include "screens/readers/v3/reader_chrome.h"
#include "theme/app_scope.h"
#include "widgets/kit_paint.h"
#include "widgets/segmented_control.h"
#include "widgets/text_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace pagora {

namespace {

// The order is that of the segments: a chosen index is looked up here to get the string to emit,
// and setValues searches kAnimations to go back. Segment 1 of the animation control emits
// "standard". Reordering a list means reordering its labels in _retranslate too.
const QStringList kModes{QStringLiteral("paginated"), QStringLiteral("scrolled")};
const QStringList kAnimations{QStringLiteral("off"), QStringLiteral("standard"), QStringLiteral("physical")};

// There are always two decimals, so 1.8 reads "1.80" and the text keeps its length while the value
// changes.
QString twoDecimals(double value) {
    return QString::number(value, 'f', 2);
}

// The line height's value above the thumb while it is dragged.
class ValueBubble : public QWidget {
public:
    explicit ValueBubble(QWidget *parent) : QWidget(parent) {
        // The bubble floats over the sheet's other widgets, so mouse input has to pass through it
        // to whatever lies beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    void setText(const QString &text) {
        _text = text;
        update();
    }
    const QString &text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &theme = AppScope::themeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ReaderChromeColors::of(theme).accent);
        // A radius of half the height makes a pill: 14 at the height of 28 that showBubble sets.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        drawTextLine(painter, QRectF(rect()),
                     theme.style(TextRole::labelMedium).withColor(theme.scheme.surface), _text,
                     Qt::AlignCenter);
    }

private:
    QString _text;
};

TextLabel *sectionLabel(QWidget *parent) {
    return new TextLabel(TextRole::titleSmall, ColorRole::onSurface, parent);
}

} // namespace

ReaderSettingsSheet::ReaderSettingsSheet(QWidget *parent) : QWidget(parent) {
    _title = new TextLabel(TextRole::titleLarge, ColorRole::onSurface, this);
    _title->setStyleTweak({22, 500, true});
    _modeLabel = sectionLabel(this);
    _mode = new SegmentedControl(this);
    // The label and its control share one widget, so a single setVisible takes both out of the
    // layout.
    _animationRow = new QWidget(this);
    _animationLabel = sectionLabel(_animationRow);
    _animation = new SegmentedControl(_animationRow);
    _hapticsLabel = sectionLabel(this);
    _haptics = new SegmentedControl(this);
    _fontLabel = sectionLabel(this);
    _font = new SegmentedControl(this);
    _lineHeightLabel = sectionLabel(this);
    _lineHeight = new ReaderScrubber(this);
    // The slider counts whole tenths, because QAbstractSlider holds integers: 1.2 becomes 12 and
    // 2.4 becomes 24. Rounding protects against a product that falls just under a whole number,
    // which a plain cast would cut down by a step.
    _lineHeight->setRange(int(std::lround(kMinLineHeight * 10)), int(std::lround(kMaxLineHeight * 10)));
    _lineHeight->setSingleStep(1);
    _lineHeight->setPageStep(1);
    _lineHeight->setDividerTrack(true);
    _lineHeightValue = new TextLabel(TextRole::bodyMedium, ColorRole::onSurface, this);
    _lineHeightValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _lineHeightValue->setFixedWidth(40);
    // The bubble belongs to no layout; showBubble places it by hand in the sheet's coordinates.
    _bubble = new ValueBubble(this);

    auto *animationLayout = new QVBoxLayout(_animationRow);
    animationLayout->setContentsMargins(0, 0, 0, 0);
    animationLayout->setSpacing(8);
    animationLayout->addWidget(_animationLabel);
    animationLayout->addWidget(_animation);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 12, 20, 24);
    layout->setSpacing(8);
    layout->addWidget(_title);
    layout->addSpacing(8);
    const auto section = [layout](QWidget *label, QWidget *control) {
        layout->addSpacing(8);
        layout->addWidget(label);
        layout->addWidget(control);
    };
    section(_modeLabel, _mode);
    // Added without the extra spacing that section puts in, since a spacer would stay behind as a
    // gap when the row is hidden.
    layout->addWidget(_animationRow);
    section(_hapticsLabel, _haptics);
    section(_fontLabel, _font);
    layout->addSpacing(8);
    auto *lineRow = new QHBoxLayout();
    lineRow->setSpacing(8);
    lineRow->addWidget(_lineHeightLabel);
    lineRow->addWidget(_lineHeight, 1);
    lineRow->addWidget(_lineHeightValue);
    layout->addLayout(lineRow);

    connect(_mode, &SegmentedControl::segmentChosen, this,
            [this](int i) { emit modeChosen(kModes.value(i)); });
    connect(_animation, &SegmentedControl::segmentChosen, this,
            [this](int i) { emit animationChosen(kAnimations.value(i)); });
    connect(_haptics, &SegmentedControl::segmentChosen, this, [this](int i) { emit hapticsChosen(i == 0); });
    // The clamp keeps the index within the three tiers before it is cast to the enum.
    connect(_font, &SegmentedControl::segmentChosen, this,
            [this](int i) { emit fontTierChosen(ReaderFontTier(std::clamp(i, 0, 2))); });
    // Finds the thumb from the track's left edge plus the slider's fraction of its width, then
    // maps that point from the slider to the sheet. The bubble is centred on it, 16 px above the
    // track: for a point at (200, 500) its left is 200 - 24 = 176 and its top 500 - 16 - 28 = 456.
    const auto showBubble = [this] {
        auto *bubble = static_cast<ValueBubble *>(_bubble);
        bubble->setText(twoDecimals(_sliderLineHeight()));
        const QRectF track = _lineHeight->trackRect();
        const QPoint thumb = _lineHeight->mapTo(
            this, QPoint(int(track.left() + _lineHeight->fraction() * track.width()), int(track.top())));
        const QSize size(48, 28);
        bubble->setGeometry(thumb.x() - size.width() / 2, thumb.y() - 16 - size.height(), size.width(),
                            size.height());
        bubble->show();
        bubble->raise();
    };
    // A press reports the value even if no movement follows, so the owner can preview it before
    // the release.
    connect(_lineHeight, &QAbstractSlider::sliderPressed, this, [this, showBubble] {
        showBubble();
        emit lineHeightDragged(_sliderLineHeight());
    });
    connect(_lineHeight, &QAbstractSlider::sliderMoved, this, [this, showBubble] {
        showBubble();
        emit lineHeightDragged(_sliderLineHeight());
    });
    connect(_lineHeight, &QAbstractSlider::sliderReleased, this, [this] {
        _bubble->hide();
        emit lineHeightReleased(_sliderLineHeight());
    });
    // A key moves the value at once and keeps it, as a tap and release would.
    connect(_lineHeight, &QAbstractSlider::actionTriggered, this, [this](int action) {
        // Drags are left out because the press, move and release handlers already report them;
        // without this test a drag would also send "released" values on the way.
        if (action != QAbstractSlider::SliderMove && !_lineHeight->isSliderDown()) {
            emit lineHeightReleased(_sliderLineHeight());
        }
    });
    // Labels and segments go in first, so that setValues selects among segments that are already
    // there. Until the owner calls setValues, the sheet shows the defaults of
    // ReaderSettingsValues.
    _retranslate();
    setValues(_values);
}

// Reads sliderPosition and not value, because Qt emits actionTriggered after moving the position
// but before updating the value. A key press from 18 to 19 thus reports 1.9 and not the old 1.8.
double ReaderSettingsSheet::_sliderLineHeight() const {
    return _lineHeight->sliderPosition() / 10.0;
}

QString ReaderSettingsSheet::lineHeightText() const {
    return _lineHeightValue->text();
}

bool ReaderSettingsSheet::showsAnimationRow() const {
    // isHidden tells the row's own state, which holds even before the sheet is on screen;
    // isVisible would be false until then.
    return !_animationRow->isHidden();
}

void ReaderSettingsSheet::setValues(const ReaderSettingsValues &values) {
    _values = values;
    // Any mode other than "scrolled" counts as paginated, both for the segment and for showing the
    // animation row.
    _mode->setSelectedIndex(values.mode == QStringLiteral("scrolled") ? 1 : 0);
    _animationRow->setVisible(values.mode != QStringLiteral("scrolled"));
    // A name that isn't in the list gives -1, which is raised to 0, the "off" segment.
    _animation->setSelectedIndex(std::max(0, int(kAnimations.indexOf(values.animation))));
    _haptics->setSelectedIndex(values.haptics ? 0 : 1);
    // Relies on the enum's values running 0, 1, 2 in the order of the segments, as does the cast
    // where a tier is chosen.
    _font->setSelectedIndex(int(values.fontTier));
    // The label shows the exact value while the slider can only stand on tenths: 1.75 reads "1.75"
    // here, but the slider goes to lround(17.5) = 18.
    _lineHeightValue->setText(twoDecimals(values.lineHeight));
    // The owner may answer each dragged value with setValues, and moving the slider then would
    // pull the thumb away from the pointer. Outside a drag it follows the owner, with its signals
    // blocked so that the update isn't announced as a change.
    if (!_lineHeight->isSliderDown()) {
        const QSignalBlocker blocker(_lineHeight);
        _lineHeight->setValue(int(std::lround(values.lineHeight * 10)));
    }
}

void ReaderSettingsSheet::changeEvent(QEvent *event) {
    // The language is looked up through this widget, so a new parent can change the answer just as
    // a language switch can.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
        _retranslate();
    }
    QWidget::changeEvent(event);
}

void ReaderSettingsSheet::_retranslate() {
    const AppLocalizations &l = AppLocalizations::of(this);
    const auto segments = [](std::initializer_list<QString> labels) {
        QList<Segment> list;
        for (const QString &label : labels) {
            list.append({QString(), label});
        }
        return list;
    };
    const QString title = l.text(texts::readerSettings);
    setAccessibleName(title);
    _title->setText(title);
    _modeLabel->setText(l.text(QStringLiteral("阅读模式："), QStringLiteral("Reading Mode:")));
    // Labels must stay in the order of kModes, and those of the animation control in the order of
    // kAnimations.
    _mode->setSegments(segments({l.text(QStringLiteral("左右翻页"), QStringLiteral("Paginated")),
                                 l.text(QStringLiteral("连续滚动"), QStringLiteral("Scrolled"))}));
    _animationLabel->setText(l.text(QStringLiteral("翻页动画："), QStringLiteral("Page Turn Animation:")));
    _animation->setSegments(segments({l.text(QStringLiteral("关闭"), QStringLiteral("Off")),
                                      l.text(QStringLiteral("标准"), QStringLiteral("Standard")),
                                      l.text(QStringLiteral("拟真"), QStringLiteral("Physical"))}));
    _hapticsLabel->setText(l.text(QStringLiteral("触觉反馈"), QStringLiteral("Haptic feedback")));
    // "On" has to stay first: index 0 means enabled both in the signal handler and in setValues.
    _haptics->setSegments(segments({l.text(QStringLiteral("开"), QStringLiteral("On")),
                                    l.text(QStringLiteral("关"), QStringLiteral("Off"))}));
    _fontLabel->setText(l.text(QStringLiteral("字号："), QStringLiteral("Font Size:")));
    _font->setSegments(segments({l.text(QStringLiteral("小"), QStringLiteral("Small")),
                                 l.text(QStringLiteral("中"), QStringLiteral("Medium")),
                                 l.text(QStringLiteral("大"), QStringLiteral("Large"))}));
    _lineHeightLabel->setText(l.text(QStringLiteral("行距："), QStringLiteral("Line Height:")));
}

} // namespace pagora
