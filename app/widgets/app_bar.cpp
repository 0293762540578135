/*
 * Paints a title on a flat strip of fixed height and creates the back button only when a page
 * first asks for one. The button's clicks are forwarded as backRequested, and painting checks its
 * visibility to decide where the title starts.
 */
#include "widgets/app_bar.h"

#include "theme/app_scope.h"
#include "widgets/icon_button.h"
#include "widgets/kit_paint.h"

#include <QPainter>

namespace pagora {

AppBar::AppBar(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
}

void AppBar::setTitle(const QString &title) {
    _title = title;
    update();
}

IconButton *AppBar::showBackButton(const QString &label) {
    // Created and connected once; later calls only relabel and show it, so one click never emits
    // backRequested twice.
    if (!_back) {
        _back = new IconButton(QStringLiteral("arrow_back"), label, this, 48, 24);
        _back->setColorRole(ColorRole::onSurface);
        _back->move(8, (kHeight - 48) / 2);
        connect(_back, &IconButton::clicked, this, &AppBar::backRequested);
    }
    _back->setLabel(label);
    _back->show();
    update();
    return _back;
}

void AppBar::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.fillRect(rect(), theme.appBarBackground);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // 64 clears the button: 8 of margin, 48 of button and 8 of gap.
    const int start = _back && _back->isVisible() ? 64 : 24;
    drawTextLine(painter, QRectF(rect()).adjusted(start, 0, -24, 0), theme.appBarTitle, _title);
}

} // namespace pagora
