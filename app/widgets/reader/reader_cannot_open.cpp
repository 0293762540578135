/*
 * Covers its parent with the surface colour, an error icon, a message and a back button whose
 * click is passed on as backRequested. The message and button are laid out as children, but the
 * icon is painted by hand above the message, so the layout and the paint code have to agree.
 * Resize events filtered from the parent keep the view at its size, and a change of language or
 * parent reads the texts again.
 */
#include "widgets/reader/reader_cannot_open.h"

#include "l10n/app_localizations.h"
#include "l10n/app_texts.h"
#include "theme/app_scope.h"
#include "widgets/kit_button.h"
#include "widgets/kit_paint.h"
#include "widgets/text_label.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace pagora {
namespace {

// Used by both the layout's spacing and paintEvent, so the room kept and the icon change together.
constexpr int kSignSize = 40;

} // namespace

ReaderCannotOpenView::ReaderCannotOpenView(QWidget *parent)
    : QWidget(parent), _message(new TextLabel(TextRole::bodyMedium, ColorRole::onSurface, this)),
      _back(new KitButton(KitButton::Kind::outlined, QString(), this)) {
    _message->setWordWrap(true);
    _message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    _back->setIconName(QStringLiteral("arrow_back"));
    connect(_back, &QAbstractButton::clicked, this, &ReaderCannotOpenView::backRequested);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addStretch(1);
    // Room for the sign, painted above the message.
    layout->addSpacing(kSignSize);
    layout->addWidget(_message);
    layout->addWidget(_back, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    retranslate();
    // A child is not told when its parent resizes, so the parent's events are watched; the size it
    // already has is taken at once.
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
}

QString ReaderCannotOpenView::text() const {
    return _message->text();
}

void ReaderCannotOpenView::retranslate() {
    const AppLocalizations &l = AppLocalizations::of(this);
    _message->setText(l.text(texts::readerCannotOpen));
    _back->setText(l.text(texts::readerBack));
}

void ReaderCannotOpenView::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
        retranslate();
    }
    QWidget::changeEvent(event);
}

bool ReaderCannotOpenView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    // The base filter returns false, so the parent still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void ReaderCannotOpenView::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), theme.scheme.surface);
    // Placed from the message's laid-out position, so it follows when the text wraps: with the
    // message at y 300 the icon spans 244 to 284.
    const QRectF sign(width() / 2.0 - kSignSize / 2.0, _message->y() - 16 - kSignSize, kSignSize, kSignSize);
    paintIcon(painter, sign, QStringLiteral("error"), theme.scheme.error);
}

} // namespace pagora
