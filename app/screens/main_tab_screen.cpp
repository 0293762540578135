/*
 * Lays out the four main screens with a bottom bar or a side rail and keeps them in step with the
 * shared tab index. A choice on either control is written to the index provider, whose change
 * signal leads to showIndex(), which updates the body and both controls. A tab change made
 * elsewhere through the provider takes the same path.
 */
#include "screens/main_tab_screen.h"

#include "core/provider.h"
#include "l10n/app_localizations.h"
#include "providers/app_tab_index_provider.h"
#include "providers/refresh_signals.h"
#include "screens/home/mippo_chat_screen.h"
#include "screens/library/library_screen.h"
#include "screens/notes/notes_screen.h"
#include "screens/pagora_page_transition.h"
#include "screens/settings/settings_screen.h"
#include "widgets/navigation.h"

#include <QEvent>

namespace pagora {

// The order of the screens defines the tab indices 0 to 3 and must match the destinations in
// relabel().
MainTabScreen::MainTabScreen(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container),
      _body(new PagoraPageTransition({new MippoChatScreen(container), new LibraryScreen(container),
                                      new NotesScreen(container), new SettingsScreen(container)},
                                     this)),
      _bar(new NavigationBar(this)), _rail(new NavigationRail(this)) {
    relabel();
    auto &tabIndex = _container.read(appTabIndexProvider);
    connect(&tabIndex, &NotifierSignals::changed, this, [this, &tabIndex] { showIndex(tabIndex.state()); });
    connect(_bar, &NavigationControl::destinationSelected, this, &MainTabScreen::chooseDestination);
    connect(_rail, &NavigationControl::destinationSelected, this, &MainTabScreen::chooseDestination);
    // The signal reports only later changes, so the current index is applied once by hand.
    showIndex(tabIndex.state());
    arrange();
}

// Writes to the provider instead of switching the body itself. The focus step reads
// currentScreen() afterwards and so relies on the change signal having switched the body by then.
void MainTabScreen::chooseDestination(int index) {
    _container.read(appTabIndexProvider).setIndex(index);
    // The keyboard follows the choice: the tab's own shortcuts (Ctrl+F, Ctrl+O on the shelf) work
    // right after a click on the bar or rail, which would otherwise keep the focus.
    QWidget *screen = _body->currentScreen();
    // Focus already inside the chosen screen is left alone. Otherwise it returns to the widget
    // that last had it there, or to the screen itself if there is none or it is hidden.
    if (QWidget *focus = window()->focusWidget(); !focus || !screen->isAncestorOf(focus)) {
        QWidget *last = screen->focusWidget();
        (last && last->isVisibleTo(screen) ? last : screen)->setFocus(Qt::OtherFocusReason);
    }
    if (index == 0) {
        // Choosing Home always refreshes the assistant's opening content, also when it is shown.
        notifyAssistantHomeRefresh(_container);
    }
}

// Only mirrors the index. The Home refresh belongs to chooseDestination(), so a change that comes
// through the provider alone does not trigger it here.
void MainTabScreen::showIndex(int index) {
    _body->setIndex(index);
    _bar->setSelectedIndex(index);
    _rail->setSelectedIndex(index);
}

// Gives both controls the same list, including the hidden one, so that a later change of
// orientation shows current labels.
void MainTabScreen::relabel() {
    const AppLocalizations &l = AppLocalizations::of(this);
    const QList<NavigationDestination> destinations{
        {QStringLiteral("chat"), QStringLiteral("chat_filled"), l.text(texts::homeTab)},
        {QStringLiteral("book"), QStringLiteral("book_filled"), l.text(texts::libraryTab)},
        {QStringLiteral("note"), QStringLiteral("note_filled"), l.text(texts::notesTab)},
        {QStringLiteral("settings"), QStringLiteral("settings_filled"), l.text(texts::settingsTab)},
    };
    _bar->setDestinations(destinations);
    _rail->setDestinations(destinations);
}

// Shows exactly one of the two controls and gives the body the remaining space: right of the rail
// in landscape, above the bar otherwise.
void MainTabScreen::arrange() {
    const QRect area = rect();
    if (isLandscape()) {
        _bar->hide();
        _rail->setGeometry(0, 0, NavigationRail::kWidth, area.height());
        _rail->show();
        _body->setGeometry(NavigationRail::kWidth, 0, area.width() - NavigationRail::kWidth, area.height());
    } else {
        _rail->hide();
        _bar->setGeometry(0, area.height() - NavigationBar::kHeight, area.width(), NavigationBar::kHeight);
        _bar->show();
        _body->setGeometry(0, 0, area.width(), area.height() - NavigationBar::kHeight);
    }
}

// No layout manager places the children, so their geometry has to be computed again at every
// resize, which also swaps bar and rail when the orientation changes.
void MainTabScreen::resizeEvent(QResizeEvent *event) {
    arrange();
    QWidget::resizeEvent(event);
}

void MainTabScreen::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        relabel();
    }
    QWidget::changeEvent(event);
}

} // namespace pagora
