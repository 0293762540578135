/*
 * Keeps the whole window in step with the chosen theme and language. The constructor applies both
 * before it builds the tab shell, then listens to their two holders and to application events; a
 * change comes back through applyTheme or applyLocale, which read the holder's current state
 * afresh. A theme change seen on screen is softened by a picture of the old look that fades out
 * and deletes itself. Qt's own texts follow the language through one translator kept for the
 * process.
 */
#include "screens/solvane_app.h"

#include "core/provider.h"
#include "l10n/app_localizations.h"
#include "providers/app_theme_provider.h"
#include "providers/locale_provider.h"
#include "screens/main_tab_screen.h"
#include "theme/motion.h"
#include "theme/system_appearance.h"
#include "widgets/property_animator.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QPainter>
#include <QTranslator>
#include <QVBoxLayout>

namespace pagora {
namespace {

// A picture of the old look laid over the new one, fading out.
class FadeCover : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)
public:
    // A child added to a parent that is already visible stays hidden until shown, hence show, and
    // raise puts it above the tab shell. Mouse events pass through, so the views below can be used
    // during the fade. The animator finds opacity by its property name.
    FadeCover(const QPixmap &picture, QWidget *parent) : QWidget(parent), _picture(picture) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(parent->rect());
        show();
        raise();
        (new PropertyAnimator(this, "opacity"))->run(1.0, 0.0, motion::kThemeChangeMs, motion::crossFade());
    }

    qreal opacity() const { return _opacity; }
    void setOpacity(qreal opacity) {
        _opacity = opacity;
        update();
        // The fade's last step ends the cover. The deletion is deferred because this setter is
        // called from the running animation.
        if (opacity <= 0.0) {
            deleteLater();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setOpacity(_opacity);
        painter.drawPixmap(0, 0, _picture);
    }

private:
    qreal _opacity = 1.0;
    QPixmap _picture;
};

// Qt's own texts (its dialogs and pickers) in the language shown, where the translations exist.
void installToolkitTranslations(const AppLocalizations &l) {
    // The translator installed now, or null when Qt's built-in English texts are in use. It is
    // taken out before it is deleted, and the next one is installed only if its file loads.
    static QTranslator *translator = nullptr;
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
        translator = nullptr;
    }
    if (!l.isZh()) {
        return;
    }
    auto *loaded = new QTranslator();
    // Looks for qtbase_zh_CN first and then for less specific names such as qtbase_zh.
    if (loaded->load(QLocale(QStringLiteral("zh_CN")), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(loaded);
        translator = loaded;
    } else {
        delete loaded;
    }
}

} // namespace

SolvaneApp::SolvaneApp(ProviderContainer &container, QWidget *parent)
    : AppScope(parent), _container(container) {
    setWindowTitle(QStringLiteral("书帆"));
    auto &theme = _container.read(appThemeProvider);
    auto &locale = _container.read(localeProvider);
    // No fade here: there is no old look to fade from yet.
    applyTheme(false);
    applyLocale();
    _home = new MainTabScreen(_container, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_home);
    // The screens were built before they joined this view: give them its language.
    QEvent change(QEvent::LanguageChange);
    // Sent and not posted, since the event lives on the stack. QWidget hands a language change on
    // to its child widgets, so the call reaches the tab screens, which read their titles again in
    // changeEvent.
    QCoreApplication::sendEvent(this, &change);

    connect(&theme, &NotifierSignals::changed, this, [this] { applyTheme(true); });
    connect(&locale, &NotifierSignals::changed, this, &SolvaneApp::applyLocale);
    qApp->installEventFilter(this);
}

// Stops application events from arriving here while the base classes are being destroyed.
SolvaneApp::~SolvaneApp() {
    qApp->removeEventFilter(this);
}

// Only the system mode asks the desktop: on a dark desktop, system gives dark while light stays
// light. Themes are compared by address, so a call that changes nothing returns before any picture
// is taken.
void SolvaneApp::applyTheme(bool animate) {
    const ThemeMode mode = _container.read(appThemeProvider).state().mode;
    const bool dark =
        mode == ThemeMode::dark || (mode == ThemeMode::system && SystemAppearance::prefersDark());
    const ThemeData &next = dark ? AppTheme::dark() : AppTheme::light();
    if (&next == &theme()) {
        return;
    }
    if (animate && isVisible() && SystemAppearance::animationsEnabled()) {
        // Must come before setTheme, because grab renders the view as it looks at that moment.
        new FadeCover(grab(), this);
    }
    setTheme(next);
}

void SolvaneApp::applyLocale() {
    const AppLocalizations &l =
        resolveAppLocalizations(_container.read(localeProvider).state(), systemPreferredLanguages());
    QLocale::setDefault(l.locale());
    installToolkitTranslations(l);
    setLocalizations(l);
}

// The filter sits on the application object and so sees the events of every object in it; the test
// on watched leaves just the application's own. The event is passed on, not consumed.
bool SolvaneApp::eventFilter(QObject *watched, QEvent *event) {
    // The desktop's dark mode may have changed while the application was in the background.
    if (watched == qApp && (event->type() == QEvent::ApplicationPaletteChange ||
                            (event->type() == QEvent::ApplicationStateChange &&
                             QGuiApplication::applicationState() == Qt::ApplicationActive))) {
        SystemAppearance::refresh();
        applyTheme(true);
    }
    return AppScope::eventFilter(watched, event);
}

} // namespace pagora

#include "solvane_app.moc"
