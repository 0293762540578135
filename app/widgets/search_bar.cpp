/*
 * Holds one row: the title, then the field with the stretch, then the buttons, which addButton()
 * appends to the same layout in call order. The constructor leaves the texts empty and the height
 * free until setTexts() and setLandscape() are called.
 */
#include "widgets/search_bar.h"

#include "l10n/app_localizations.h"
#include "widgets/search_field.h"
#include "widgets/text_label.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QShortcut>

namespace pagora {

SearchBar::SearchBar(QWidget *screen) : QWidget(screen) {
    _title = new TextLabel(TextRole::headlineSmall, ColorRole::onSurface, this);
    _field = new SearchField(this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 8, 0);
    layout->setSpacing(8);
    layout->addWidget(_title);
    layout->addSpacing(8);
    layout->addWidget(_field, 1);

    // The shortcut belongs to the screen, not to this bar, and its context limits it to focus
    // inside that screen, so several screens in one window can each own a Ctrl+F.
    auto *find = new QShortcut(QKeySequence::Find, screen);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        _field->setFocus(Qt::ShortcutFocusReason);
        _field->lineEdit()->selectAll();
    });
}

void SearchBar::addButton(QWidget *button) {
    button->setParent(this);
    layout()->addWidget(button);
}

void SearchBar::setTexts(const QString &title, const QString &placeholder) {
    _title->setText(title);
    _field->setPlaceholderText(placeholder);
    _field->setClearLabel(AppLocalizations::of(this).text(QStringLiteral("清除"), QStringLiteral("Clear")));
}

void SearchBar::setLandscape(bool landscape) {
    _title->setVisible(!landscape);
    setFixedHeight(landscape ? 56 : 64);
}

} // namespace pagora
