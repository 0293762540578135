#include "widgets/app_bar.h"

#include "theme/app_scope.h"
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

void AppBar::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.fillRect(rect(), theme.appBarBackground);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawTextLine(painter, QRectF(rect()).adjusted(24, 0, -24, 0), theme.appBarTitle, _title);
}

} // namespace pagora
