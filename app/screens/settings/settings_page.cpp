/*
 * Builds the frame that pages pushed over the settings share: a bar of fixed height above an empty
 * body layout for subclasses to fill. The page paints both backgrounds itself. The back button and
 * Escape both end in close(), which pops the page from the navigator. A language change renews the
 * back label, then calls retranslate() for the subclass's texts. The centred scrolling column is a
 * free function, so widgets that are no SettingsPage can use it too.
 */
#include "screens/settings/settings_page.h"

#include "l10n/app_localizations.h"
#include "theme/app_scope.h"
#include "widgets/icon_button.h"
#include "widgets/navigator.h"
#include "widgets/text_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pagora {

SettingsPage::SettingsPage(QWidget *parent) : QWidget(parent) {
    // Takes the keyboard when pushed (Escape leaves it) but is no stop of Tab: it shows no focus.
    setFocusPolicy(Qt::ClickFocus);
    _bar = new QWidget(this);
    _bar->setFixedHeight(64);
    auto *bar = new QHBoxLayout(_bar);
    bar->setContentsMargins(8, 0, 8, 0);
    bar->setSpacing(4);
    _back = new IconButton(QStringLiteral("arrow_back"), QString(), _bar);
    _title = new TextLabel(TextRole::titleLarge, ColorRole::appBarForeground, _bar);
    bar->addWidget(_back);
    // The stretch gives the title the free width, which keeps later actions at the bar's far end.
    bar->addWidget(_title, 1);
    _body = new QVBoxLayout;
    _body->setContentsMargins(0, 0, 0, 0);
    _body->setSpacing(0);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_bar);
    layout->addLayout(_body, 1);
    connect(_back, &IconButton::clicked, this, &SettingsPage::close);
    // retranslate() is not called on construction, so a subclass has to set its own first texts.
    _back->setLabel(AppLocalizations::of(this).text(texts::readerBack));
}

void SettingsPage::setTitle(const QString &title) {
    _title->setText(title);
    setAccessibleName(title);
}

QString SettingsPage::title() const {
    return _title->text();
}

IconButton *SettingsPage::addAction(const QString &icon, const QString &label) {
    auto *button = new IconButton(icon, label, _bar);
    _bar->layout()->addWidget(button);
    return button;
}

void SettingsPage::close() {
    Navigator::of(this).pop(this);
}

void SettingsPage::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.fillRect(rect(), theme.pageBackground);
    // Painted second, because the first fill covers the bar's area too.
    painter.fillRect(_bar->geometry(), theme.appBarBackground);
}

void SettingsPage::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        _back->setLabel(AppLocalizations::of(this).text(texts::readerBack));
        retranslate();
    }
    QWidget::changeEvent(event);
}

CentredColumn addCentredColumn(QVBoxLayout *into, QMargins margins, int spacing) {
    // `into` must already belong to a widget's layout, since the scroll area takes its parent from
    // there.
    auto *scroll = new QScrollArea(into->parentWidget());
    // No stop of Tab, which would show no focus: Tab brings each control into view instead.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the content follow the viewport's width; the centring below depends on that.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget(scroll);
    auto *outer = new QHBoxLayout(content);
    outer->setContentsMargins(margins);
    auto *columnWidget = new QWidget(content);
    columnWidget->setMaximumWidth(720);
    // The column takes the width up to its maximum; the two stretches centre it beyond that.
    outer->addStretch(1);
    // In a row of 1000 px without margins the column stops at 720 px, and the other 280 px are
    // split into 140 px on each side.
    outer->addWidget(columnWidget, 100);
    outer->addStretch(1);
    auto *column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    scroll->setWidget(content);
    content->setAutoFillBackground(false); // setWidget turned it on: the page's colour shows through
    into->addWidget(scroll, 1);
    return {scroll, columnWidget, column};
}

} // namespace pagora
