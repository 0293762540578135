#pragma once

#include "screens/readers/v3/controller/reader_font_tier.h"

#include <QString>
#include <QWidget>

namespace pagora {

class ReaderScrubber;
class SegmentedControl;
class TextLabel;

// What the reading settings sheet shows; it holds no value of its own.
struct ReaderSettingsValues {
    // "paginated" or "scrolled".
    QString mode;
    // "off", "standard" or "physical".
    QString animation;
    ReaderFontTier fontTier = ReaderFontTier::medium;
    double lineHeight = 1.75;
    bool haptics = true;

    bool operator==(const ReaderSettingsValues &) const = default;
};

// The reading settings: mode, page-turn animation (paginated only), haptic feedback, type size and line
// height. Every choice is reported at once; the owner applies it and shows the new values with
// setValues. The line height is reported while dragged and once more, to keep, on release.
class ReaderSettingsSheet : public QWidget {
    Q_OBJECT
public:
    // The line height runs from 1.2 to 2.4 in steps of 0.1.
    static constexpr double kMinLineHeight = 1.2;
    static constexpr double kMaxLineHeight = 2.4;

    explicit ReaderSettingsSheet(QWidget *parent = nullptr);

    void setValues(const ReaderSettingsValues &values);
    const ReaderSettingsValues &values() const { return _values; }

    SegmentedControl *modeControl() const { return _mode; }
    SegmentedControl *animationControl() const { return _animation; }
    SegmentedControl *hapticsControl() const { return _haptics; }
    SegmentedControl *fontControl() const { return _font; }
    ReaderScrubber *lineHeightSlider() const { return _lineHeight; }
    // The line height as shown beside the slider ("1.75").
    QString lineHeightText() const;
    // Whether the page-turn row is shown.
    bool showsAnimationRow() const;

signals:
    void modeChosen(const QString &mode);
    void animationChosen(const QString &animation);
    void hapticsChosen(bool enabled);
    void fontTierChosen(ReaderFontTier tier);
    void lineHeightDragged(double lineHeight);
    void lineHeightReleased(double lineHeight);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _retranslate();
    double _sliderLineHeight() const;

    ReaderSettingsValues _values;
    TextLabel *_title;
    TextLabel *_modeLabel;
    SegmentedControl *_mode;
    QWidget *_animationRow;
    TextLabel *_animationLabel;
    SegmentedControl *_animation;
    TextLabel *_hapticsLabel;
    SegmentedControl *_haptics;
    TextLabel *_fontLabel;
    SegmentedControl *_font;
    TextLabel *_lineHeightLabel;
    ReaderScrubber *_lineHeight;
    TextLabel *_lineHeightValue;
    QWidget *_bubble;
};

} // namespace pagora
