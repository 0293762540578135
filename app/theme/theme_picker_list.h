#pragma once

#include <QWidget>

namespace pagora {

class AppThemeNotifier;
class SegmentedControl;
class TextLabel;

// The theme picker: a segmented control (follow system, light, dark) showing the theme holder's
// mode, and a hint below it. Choosing a segment sets the mode.
class ThemePickerList : public QWidget {
    Q_OBJECT
public:
    explicit ThemePickerList(AppThemeNotifier &theme, QWidget *parent = nullptr);

    SegmentedControl *control() const { return _control; }
    TextLabel *hint() const { return _hint; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void showMode();

    AppThemeNotifier &_theme;
    SegmentedControl *_control;
    TextLabel *_hint;
};

} // namespace pagora
