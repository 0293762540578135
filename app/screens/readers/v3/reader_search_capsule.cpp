/*
 * Shows the search query with the active hit's place among the hits, and turns three button clicks
 * into signals. It keeps no search state: after a step to another hit the owner calls setContent
 * again with the new numbers. Both texts are painted by one small widget class, set up either to
 * fill the row or to take the width of its text. Labels and icon colours are set in retranslate,
 * which the constructor runs once the buttons exist.
 */
#include "screens/readers/v3/reader_search_capsule.h"

#include "l10n/app_localizations.h"
#include "l10n/app_texts.h"
#include "theme/app_scope.h"
#include "widgets/icon_button.h"
#include "widgets/kit_paint.h"

#include <QHBoxLayout>
#include <QPainter>

namespace pagora {

namespace {

// A single line of text in a theme role, used for both the query and the count.
class CapsuleText : public QWidget {
public:
    CapsuleText(TextRole role, bool stretch, QWidget *parent) : QWidget(parent), _role(role) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // A stretching text ignores its own hint, so a long query cannot widen the capsule; the
        // other kind asks for the width of its text.
        setSizePolicy(stretch ? QSizePolicy::Ignored : QSizePolicy::Preferred, QSizePolicy::Fixed);
        setMinimumHeight(40);
    }
    void setText(const QString &text) {
        _text = text;
        setAccessibleName(text);
        // Matters for the count, whose width grows as "9 / 9" becomes "10 / 12".
        updateGeometry();
        update();
    }
    const QString &text() const { return _text; }
    // Rounds the text's width up and leaves 8 spare after it, which parts the count from the
    // buttons, as the text is drawn from the left: 30.2 gives 31 + 8 = 39.
    QSize sizeHint() const override {
        return QSize(int(std::ceil(textWidth(AppScope::themeOf(this).style(_role), _text))) + 8, 40);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &theme = AppScope::themeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        drawTextLine(painter, QRectF(rect()), theme.style(_role).withColor(theme.scheme.onSurface), _text,
                     Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    TextRole _role;
    QString _text;
};

} // namespace

ReaderSearchCapsule::ReaderSearchCapsule(QWidget *parent) : ReaderFloatingCapsule(QMargins(12, 4, 12, 4), parent) {
    setObjectName(QStringLiteral("readerSearchCapsule"));
    _query = new CapsuleText(TextRole::bodyMedium, true, this);
    _count = new CapsuleText(TextRole::labelSmall, false, this);
    const auto button = [this](const QString &icon) {
        auto *b = new IconButton(icon, QString(), this, 36, 22);
        // This is a colour worked out from the present theme, not a role, so it has to be set
        // again when the theme changes; retranslate does that.
        b->setColor(withOpacity(AppScope::themeOf(this).scheme.onSurface, 0.85));
        return b;
    };
    _previous = button(QStringLiteral("arrow_upward"));
    _next = button(QStringLiteral("arrow_downward"));
    _close = button(QStringLiteral("close"));
    row()->addWidget(_query, 1);
    row()->addWidget(_count);
    row()->addWidget(_previous);
    row()->addWidget(_next);
    row()->addWidget(_close);
    connect(_previous, &QAbstractButton::clicked, this, &ReaderSearchCapsule::previousRequested);
    connect(_next, &QAbstractButton::clicked, this, &ReaderSearchCapsule::nextRequested);
    connect(_close, &QAbstractButton::clicked, this, &ReaderSearchCapsule::closeRequested);
    retranslate();
}

// The numbers are shown as given, without a check: 2 and 15 give "2 / 15".
void ReaderSearchCapsule::setContent(const QString &query, int position, int count) {
    // Joined with + rather than arg(), so a "%1" typed in the query stays as it is. queryText()
    // returns the text with these brackets.
    static_cast<CapsuleText *>(_query)->setText(QStringLiteral("「") + query + QStringLiteral("」"));
    static_cast<CapsuleText *>(_count)->setText(QStringLiteral("%1 / %2").arg(position).arg(count));
}

QString ReaderSearchCapsule::queryText() const {
    return static_cast<CapsuleText *>(_query)->text();
}

QString ReaderSearchCapsule::countText() const {
    return static_cast<CapsuleText *>(_count)->text();
}

// Call this after a change of theme too, since it also works out the icon colours anew.
void ReaderSearchCapsule::retranslate() {
    const AppLocalizations &l = AppLocalizations::of(this);
    _previous->setLabel(l.text(QStringLiteral("上一处"), QStringLiteral("Previous result")));
    _next->setLabel(l.text(QStringLiteral("下一处"), QStringLiteral("Next result")));
    _close->setLabel(l.text(texts::readerCapsuleClose));
    for (IconButton *b : {_previous, _next, _close}) {
        b->setColor(withOpacity(AppScope::themeOf(this).scheme.onSurface, 0.85));
    }
}

// Independent of the texts: the height is the texts' 40 plus the padding of 4 above and below, and
// the query gets the width that the rest leaves.
QSize ReaderSearchCapsule::sizeHint() const {
    return QSize(320, 48);
}

} // namespace pagora
