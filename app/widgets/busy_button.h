#pragma once

#include "widgets/kit_abstract_button.h"

namespace pagora {

class PropertyAnimator;

// A filled pill button with an icon before its label. Busy, it shows a small turning ring (18 × 18,
// stroke 2) in place of the icon and cannot be pressed.
class BusyButton : public KitAbstractButton {
    Q_OBJECT
    Q_PROPERTY(qreal phase READ phase WRITE setPhase)
public:
    static constexpr int kHeight = 48;

    BusyButton(const QString &icon, const QString &label, QWidget *parent = nullptr);

    void setIconName(const QString &icon);
    bool isBusy() const { return _busy; }
    void setBusy(bool busy);
    qreal phase() const { return _phase; }
    void setPhase(qreal phase);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Plain members first: children are added in the constructor's body.
    QString _icon;
    bool _busy = false;
    // Whether it may be pressed when not busy.
    bool _enabledWhenIdle = true;
    qreal _phase = 0.0;
    PropertyAnimator *_spin = nullptr;
};

} // namespace pagora
