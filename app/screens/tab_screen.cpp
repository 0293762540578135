/*
 * Stacks a title bar over a body that takes the remaining height. The title is kept as a text in
 * several languages and resolved again on each language change.
 */
#include "screens/tab_screen.h"

#include "l10n/app_localizations.h"
#include "widgets/app_bar.h"

#include <QEvent>
#include <QVBoxLayout>

namespace pagora {

TabScreen::TabScreen(const LocalizedText &title, QWidget *parent)
    : QWidget(parent), _title(title), _appBar(new AppBar(this)), _body(new QVBoxLayout) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_appBar);
    layout->addLayout(_body, 1);
    _body->addStretch(1);
    // Comes last because it writes to the title bar and looks up the language from this widget.
    retranslate();
}

void TabScreen::retranslate() {
    _appBar->setTitle(AppLocalizations::of(this).text(_title));
}

void TabScreen::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QWidget::changeEvent(event);
}

} // namespace pagora
