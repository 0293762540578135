#pragma once

#include "screens/settings/settings_page.h"

namespace pagora {

class ProviderContainer;
class ThemePickerList;

// "主题风格": the theme picker on a page of its own. A choice takes effect and is stored at once.
class ThemeStyleScreen : public SettingsPage {
    Q_OBJECT
public:
    explicit ThemeStyleScreen(ProviderContainer &container, QWidget *parent = nullptr);

    ThemePickerList *picker() const { return _picker; }

protected:
    void retranslate() override;

private:
    ThemePickerList *_picker = nullptr;
};

} // namespace pagora
