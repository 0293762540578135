/*
 * Ties a segmented control to the theme holder in both directions: a chosen segment sets the
 * holder's mode, and the holder's change signal selects the segment of its current mode. One table
 * of modes turns an index into a mode and back, so its order must match the order in which
 * retranslate sets the segments. The texts are filled in at construction and again after a
 * language change.
 */
#include "theme/theme_picker_list.h"

#include "l10n/app_localizations.h"
#include "providers/app_theme_provider.h"
#include "widgets/segmented_control.h"
#include "widgets/text_label.h"

#include <QEvent>
#include <QVBoxLayout>

namespace pagora {
namespace {

// The segments' order.
const ThemeMode kModes[] = {ThemeMode::system, ThemeMode::light, ThemeMode::dark};

} // namespace

ThemePickerList::ThemePickerList(AppThemeNotifier &theme, QWidget *parent)
    : QWidget(parent), _theme(theme), _control(new SegmentedControl(this)),
      _hint(new TextLabel(TextRole::bodySmall, ColorRole::onSurfaceVariant, this)) {
    _hint->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(_control);
    layout->addWidget(_hint);
    // The segments must exist before one is selected. Both steps come before the connections, so
    // building the widget does not set the mode.
    retranslate();
    showMode();
    connect(&_theme, &NotifierSignals::changed, this, &ThemePickerList::showMode);
    connect(_control, &SegmentedControl::segmentChosen, this,
            [this](int index) { _theme.setMode(kModes[index]); });
}

void ThemePickerList::showMode() {
    const ThemeMode mode = _theme.state().mode;
    // The dark mode, for example, is found at i = 2 and selects the third segment.
    for (int i = 0; i < 3; ++i) {
        if (kModes[i] == mode) {
            _control->setSelectedIndex(i);
        }
    }
}

void ThemePickerList::retranslate() {
    const AppLocalizations &l = AppLocalizations::of(this);
    _control->setSegments({
        {QStringLiteral("brightness_auto"), l.text(texts::themeFollowSystem)},
        {QStringLiteral("light_mode"), l.text(texts::themeLight)},
        {QStringLiteral("dark_mode"), l.text(texts::themeDark)},
    });
    _hint->setText(l.text(QStringLiteral("暗色为夜间高级感主题；白天版本是象牙暖纸"),
                          QStringLiteral("Dark is the night-time luxe theme; the day pair is Warm Ivory.")));
}

void ThemePickerList::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QWidget::changeEvent(event);
}

} // namespace pagora
