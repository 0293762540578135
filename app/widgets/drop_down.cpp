/*
 * Shows one chosen option and lets the user pick another from a popup menu or with the Up and Down
 * keys. The choice is _index into _options, whose pairs hold the shown text first and the value
 * second; a negative _index means none. User picks go through _choose(), which calls setValue()
 * and then emits chosen, while setValue() on its own does not emit it. The menu is built anew at
 * each opening and deleted on closing.
 */
#include "widgets/drop_down.h"

#include "theme/app_scope.h"
#include "widgets/kit_paint.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace pagora {
namespace {

constexpr int kHeight = 40;
constexpr int kInset = 12;

} // namespace

DropDown::DropDown(const QString &label, const QList<QPair<QString, QString>> &options, QWidget *parent)
    : KitAbstractButton(parent), _options(options) {
    // Not painted, since paintEvent() draws the chosen option; it remains the button's text.
    setText(label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &DropDown::_openMenu);
}

QString DropDown::value() const {
    return _index >= 0 ? _options[_index].second : QString();
}

void DropDown::setValue(const QString &value) {
    // An unknown value leaves nothing chosen. The loop runs to the end, so the last of several
    // equal values wins; keep the values distinct.
    _index = -1;
    for (int i = 0; i < _options.size(); ++i) {
        if (_options[i].second == value) {
            _index = i;
        }
    }
    setAccessibleDescription(_index >= 0 ? _options[_index].first : QString());
    update();
}

void DropDown::_choose(int index) {
    if (index < 0 || index >= _options.size()) {
        return;
    }
    setValue(_options[index].second);
    emit chosen(value());
}

void DropDown::_openMenu() {
    if (_menu) {
        return;
    }
    const ThemeData &theme = AppScope::themeOf(this);
    _menu = new QMenu(this);
    _menu->setAttribute(Qt::WA_DeleteOnClose);
    QPalette palette = _menu->palette();
    palette.setColor(QPalette::Window, theme.scheme.surfaceContainerHigh);
    palette.setColor(QPalette::Base, theme.scheme.surfaceContainerHigh);
    palette.setColor(QPalette::WindowText, theme.scheme.onSurface);
    palette.setColor(QPalette::Text, theme.scheme.onSurface);
    palette.setColor(QPalette::ButtonText, theme.scheme.onSurface);
    palette.setColor(QPalette::Highlight, withOpacity(theme.scheme.primary, 0.16));
    palette.setColor(QPalette::HighlightedText, theme.scheme.onSurface);
    _menu->setPalette(palette);
    _menu->setFont(theme.style(TextRole::bodyLarge).font());
    _menu->setMinimumWidth(width());
    for (int i = 0; i < _options.size(); ++i) {
        QAction *action = _menu->addAction(_options[i].first);
        action->setCheckable(true);
        action->setChecked(i == _index);
        connect(action, &QAction::triggered, this, [this, i] { _choose(i); });
    }
    if (_index >= 0) {
        // Works by index because the menu holds one action per option in the same order.
        _menu->setActiveAction(_menu->actions().at(_index));
    }
    // While _menu is set, further clicks open nothing, so it has to be cleared when
    // WA_DeleteOnClose destroys the menu.
    connect(_menu, &QObject::destroyed, this, [this] { _menu = nullptr; });
    _menu->popup(mapToGlobal(QPoint(0, height())));
}

void DropDown::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        // With three options, Down at 2 is held at 2 and still emits chosen; with none chosen,
        // either key picks 0.
        _choose(std::clamp(_index + (event->key() == Qt::Key_Up ? -1 : 1), 0, int(_options.size()) - 1));
        // The base class is bypassed, as QAbstractButton would use the arrows to move the focus.
        event->accept();
        return;
    }
    KitAbstractButton::keyPressEvent(event);
}

QSize DropDown::sizeHint() const {
    return QSize(200, kHeight);
}

QSize DropDown::minimumSizeHint() const {
    return QSize(96, kHeight);
}

void DropDown::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.38);
    }
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (isDown() || isHovered()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(theme.scheme.onSurface, isDown() ? 0.10 : 0.05));
        painter.drawRoundedRect(box, 8, 8);
    }
    painter.setPen(QPen(theme.scheme.outline, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, 8, 8);
    const QString label = _index >= 0 ? _options[_index].first : QString();
    const TextStyle style = theme.style(TextRole::bodyLarge).withColor(theme.scheme.onSurface);
    // 28 is the 24 pixel icon and a gap of 4: at width 200 the text ends at 160 and the icon
    // starts at 164.
    drawTextLine(painter, QRectF(kInset, 0, width() - 2 * kInset - 28, height()), style, label);
    paintIcon(painter, QRectF(width() - kInset - 24, (height() - 24) / 2.0, 24, 24), QStringLiteral("arrow_drop_down"),
              theme.scheme.onSurfaceVariant);
    if (showsFocusRing(this)) {
        QPainterPath shape;
        shape.addRoundedRect(box, 8, 8);
        paintFocusRing(painter, shape, theme);
    }
}

} // namespace pagora
