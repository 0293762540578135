#pragma once

#include "widgets/kit_abstract_button.h"

#include <QList>
#include <QPair>

class QMenu;

namespace pagora {

// A choice among a few options, drawn like an outlined text field with the chosen option's label and
// a drop-down arrow. A click, Space or Enter opens the list of options; Up and Down choose the
// neighbour at once. Each choice is reported with chosen(value). Its accessible name is its text.
class DropDown : public KitAbstractButton {
    Q_OBJECT
public:
    // Options are (label, value) pairs, in the order shown.
    DropDown(const QString &label, const QList<QPair<QString, QString>> &options, QWidget *parent = nullptr);

    QString value() const;
    // Selects the option with that value (nothing selected for an unknown one).
    void setValue(const QString &value);
    // The open list of options, or null.
    QMenu *menu() const { return _menu; }

    QAccessible::Role accessibleRole() const override { return QAccessible::ComboBox; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void chosen(const QString &value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _openMenu();
    void _choose(int index);

    QList<QPair<QString, QString>> _options;
    int _index = -1;
    QMenu *_menu = nullptr;
};

} // namespace pagora
