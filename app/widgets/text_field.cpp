/*
 * Puts a frameless line edit inside a widget that paints the border or fill and the leading icon
 * around it. arrange() shares out the width between icon, text and end button by hand, without a
 * layout, and runs on each resize and whenever the icon or button is set. The focus goes to the
 * line edit, and an event filter on it tells this widget when to repaint its border.
 */
#include "widgets/text_field.h"

#include "theme/app_scope.h"
#include "widgets/icon_button.h"
#include "widgets/kit_paint.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>

namespace pagora {

namespace {
// Draws hidden characters as "•" whatever the desktop style prefers.
class PasswordBulletStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *answer) const override {
        if (hint == QStyle::SH_LineEdit_PasswordCharacter) {
            return 0x2022;
        }
        return QProxyStyle::styleHint(hint, option, widget, answer);
    }
};


constexpr int kHeight = 40;
constexpr int kInset = 12;
constexpr int kIconSize = 20;

} // namespace

TextField::TextField(Look look, QWidget *parent) : QWidget(parent), _look(look) {
    _edit = new QLineEdit(this);
    _edit->setFrame(false);
    _edit->installEventFilter(this);
    setFocusProxy(_edit);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::IBeamCursor);
    // Enter in the line edit is passed straight on as this widget's own signal.
    connect(_edit, &QLineEdit::returnPressed, this, &TextField::submitted);
    applyPalette();
}

QString TextField::text() const {
    return _edit->text();
}

void TextField::setText(const QString &text) {
    _edit->setText(text);
}

void TextField::setPlaceholderText(const QString &text) {
    _edit->setPlaceholderText(text);
    if (_edit->accessibleName().isEmpty() || _edit->accessibleName() == _edit->placeholderText()) {
        _edit->setAccessibleName(text);
    }
}

// The text starts further right with an icon, hence the new arrangement. An empty name takes the
// icon away again.
void TextField::setLeadingIcon(const QString &icon) {
    _leadingIcon = icon;
    arrange();
    update();
}

IconButton *TextField::setTrailingButton(const QString &icon, const QString &label) {
    // The button is made once and later calls only change it, so connections made to it stay good.
    if (!_trailing) {
        _trailing = new IconButton(icon, label, this, 32, 20);
        _trailing->setColorRole(ColorRole::primary);
    }
    _trailing->setIconName(icon);
    _trailing->setLabel(label);
    // Must come before arrange(), which leaves no room for a hidden button.
    _trailing->show();
    arrange();
    return _trailing;
}

QSize TextField::sizeHint() const {
    return QSize(200, kHeight);
}

QSize TextField::minimumSizeHint() const {
    return QSize(64, kHeight);
}

void TextField::applyPalette() {
    applyInputPalette(_edit, AppScope::themeOf(this));
}

void TextField::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool focused = _edit->hasFocus();
    // The borderless look matches neither branch and paints no background or border.
    if (_look == Look::outlined) {
        paintInputOutline(painter, QRectF(rect()), 8, focused, theme);
    } else if (_look == Look::pill) {
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(theme.scheme.surfaceContainerHighest);
        painter.setPen(focused ? QPen(theme.scheme.primary, 1.5) : Qt::NoPen);
        // A radius of half the height makes the ends full half circles: 19.5 for a field 40 high,
        // whose box is 39.
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
    if (!_leadingIcon.isEmpty()) {
        paintIcon(painter, QRectF(kInset, (height() - kIconSize) / 2.0, kIconSize, kIconSize), _leadingIcon,
                  theme.scheme.onSurfaceVariant);
    }
}

void TextField::resizeEvent(QResizeEvent *) {
    arrange();
}

// An outlined field 200 wide with an icon starts its text at 12 + 20 + 8 = 40. A button 32 wide
// sits at 164, 4 from the edge, and the text ends at 160, which leaves it 120.
void TextField::arrange() {
    const int pad = _look == Look::borderless ? 0 : kInset;
    const int inset = pad + (_leadingIcon.isEmpty() ? 0 : kIconSize + 8);
    int right = width() - pad;
    // isVisibleTo() asks whether the button itself is hidden, so it gets its place even before the
    // field is on screen.
    if (_trailing && _trailing->isVisibleTo(this)) {
        const QSize size = _trailing->sizeHint();
        _trailing->setGeometry(width() - size.width() - 4, (height() - size.height()) / 2, size.width(),
                               size.height());
        right = width() - size.width() - 8;
    }
    // In a very narrow field the end can fall before the start; the width then stops at zero.
    _edit->setGeometry(inset, 0, std::max(0, right - inset), height());
}

void TextField::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange) {
        applyPalette();
    }
    QWidget::changeEvent(event);
}

bool TextField::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // The border depends on the line edit's focus, and a focus change there does not repaint
        // this widget by itself.
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void TextField::setPassword(bool password) {
    // A repeated call while the field is already hidden does not make another style.
    if (password && _edit->echoMode() != QLineEdit::Password) {
        auto *style = new PasswordBulletStyle();
        // setStyle() does not take ownership, so the line edit is made the parent and deletes the
        // style with itself.
        style->setParent(_edit);
        _edit->setStyle(style);
        _edit->setEchoMode(QLineEdit::Password);
    } else if (!password) {
        // The bullet style may stay, as it changes only the answer about the password character.
        _edit->setEchoMode(QLineEdit::Normal);
    }
}


} // namespace pagora
