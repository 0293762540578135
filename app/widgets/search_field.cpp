#include "widgets/search_field.h"

#include "theme/app_scope.h"
#include "widgets/icon_button.h"
#include "widgets/kit_paint.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

namespace pagora {
namespace {

constexpr int kIconSize = 20;
constexpr int kIconInset = 12;

} // namespace

SearchField::SearchField(QWidget *parent) : QWidget(parent) {
    _edit = new QLineEdit(this);
    _clear = new IconButton(QStringLiteral("cancel_filled"), QString(), this, 28, 18);
    _edit->setFrame(false);
    _edit->setClearButtonEnabled(false);
    _edit->installEventFilter(this);
    _clear->hide();
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusProxy(_edit);
    setCursor(Qt::IBeamCursor);
    connect(_edit, &QLineEdit::textChanged, this, [this](const QString &text) {
        _clear->setVisible(!text.isEmpty());
        emit textChanged(text);
    });
    connect(_clear, &QAbstractButton::clicked, this, [this] {
        _edit->clear();
        _edit->setFocus(Qt::OtherFocusReason);
    });
    applyPalette();
}

QString SearchField::text() const {
    return _edit->text();
}

void SearchField::setText(const QString &text) {
    _edit->setText(text);
}

void SearchField::setPlaceholderText(const QString &text) {
    _edit->setPlaceholderText(text);
    _edit->setAccessibleName(text);
}

void SearchField::setClearLabel(const QString &label) {
    _clear->setLabel(label);
}

void SearchField::applyPalette() {
    const ThemeData &theme = AppScope::themeOf(this);
    QPalette palette = _edit->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, theme.scheme.onSurface);
    palette.setColor(QPalette::PlaceholderText, theme.scheme.onSurfaceVariant);
    palette.setColor(QPalette::Highlight, theme.scheme.primary);
    palette.setColor(QPalette::HighlightedText, theme.scheme.onPrimary);
    _edit->setPalette(palette);
    _edit->setFont(theme.style(TextRole::bodyMedium).font());
}

void SearchField::arrange() {
    const int left = kIconInset + kIconSize + 8;
    const int clear = _clear->sizeHint().width();
    _clear->move(width() - clear - 4, (height() - clear) / 2);
    _edit->setGeometry(left, 0, width() - left - clear - 8, height());
}

void SearchField::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = box.height() / 2;
    painter.setBrush(theme.scheme.surfaceContainerHighest);
    painter.setPen(_edit->hasFocus() ? QPen(theme.scheme.primary, 1.5) : Qt::NoPen);
    painter.drawRoundedRect(box, radius, radius);
    paintIcon(painter, QRectF(kIconInset, (height() - kIconSize) / 2.0, kIconSize, kIconSize),
              QStringLiteral("search"), theme.scheme.onSurfaceVariant);
}

void SearchField::resizeEvent(QResizeEvent *event) {
    arrange();
    QWidget::resizeEvent(event);
}

void SearchField::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange) {
        applyPalette();
    }
    QWidget::changeEvent(event);
}

bool SearchField::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _edit) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            update();
        } else if (event->type() == QEvent::KeyPress &&
                   static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && !_edit->text().isEmpty()) {
            _edit->clear();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace pagora
