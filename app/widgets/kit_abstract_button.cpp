/*
 * Connects a Qt button to screen readers and to the Enter key. The first button built installs an
 * accessibility factory for the whole process, which wraps a KitAbstractButton in a
 * KitButtonAccessible when Qt asks for its interface. The press action and Enter both end in
 * click(), so they reach the same clicked signal as the pointer.
 */
#include "widgets/kit_abstract_button.h"

#include <QAccessibleWidget>
#include <QKeyEvent>

namespace pagora {
namespace {

// What a screen reader learns of a kit button: its role, its name (the accessible name set, else
// its text), whether it is checked, and the press action.
class KitButtonAccessible : public QAccessibleWidget {
public:
    explicit KitButtonAccessible(KitAbstractButton *button)
        : QAccessibleWidget(button, button->accessibleRole()) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QString text(QAccessible::Text t) const override {
        // Only an empty accessible name falls back to the label; a name set on the button, such as
        // ListEntry's title with subtitle, wins.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return button()->text();
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = button()->isDown();
        if (button()->isCheckable()) {
            state.checkable = true;
            state.checked = button()->isChecked();
        }
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override {
        if (action == pressAction()) {
            button()->click();
        }
    }

private:
    // The cast holds because the factory wraps an object only after qobject_cast has found a
    // KitAbstractButton.
    KitAbstractButton *button() const { return static_cast<KitAbstractButton *>(widget()); }
};

QAccessibleInterface *kitAccessibleFactory(const QString &, QObject *object) {
    if (auto *button = qobject_cast<KitAbstractButton *>(object)) {
        return new KitButtonAccessible(button);
    }
    return nullptr;
}

} // namespace

KitAbstractButton::KitAbstractButton(QWidget *parent) : QAbstractButton(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(kitAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Repaints on entering and leaving, for the hover layer.
    setAttribute(Qt::WA_Hover);
}

void KitAbstractButton::keyPressEvent(QKeyEvent *event) {
    // Holding Enter clicks once: auto-repeated presses fail this test and go to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

} // namespace pagora
