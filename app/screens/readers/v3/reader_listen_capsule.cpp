/*
 * Lays out the read-aloud controls in one row and turns button clicks into the capsule's signals,
 * without changing any playback state itself. The owner pushes the state in through setContent,
 * which hands the texts to two small painted widgets and the speed button. Whether reading is
 * under way is kept in _playing, and retranslate derives the play button's icon and label from it.
 * So retranslate serves both a change of language and a change between playing and paused, while
 * the source tag, title and speed keep the texts last given.
 */
#include "screens/readers/v3/reader_listen_capsule.h"

#include "l10n/app_localizations.h"
#include "l10n/app_texts.h"
#include "theme/app_scope.h"
#include "widgets/icon_button.h"
#include "widgets/kit_button.h"
#include "widgets/kit_paint.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace pagora {

namespace {

// Works on a copy of the theme's style, so the shared text role keeps its own weight.
TextStyle boldStyle(const ThemeData &theme, TextRole role) {
    TextStyle style = theme.style(role);
    style.weight = 700;
    return style;
}

// The source tag: small bold text in the primary colour on a light tint of it.
class SourceTag : public QWidget {
public:
    // Clicks on the tag pass through to the capsule under it.
    explicit SourceTag(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    void setText(const QString &text) {
        _text = text;
        setAccessibleName(text);
        // The hint's width follows the text, so the row has to be laid out again as well as
        // repainted.
        updateGeometry();
        update();
    }
    const QString &text() const { return _text; }
    // The text's size is rounded up so that it is not cut, then padded by 6 at each side and 3
    // above and below. An advance of 20.3 gives a width of 21 + 12 = 33.
    QSize sizeHint() const override {
        const QFontMetricsF metrics(boldStyle(AppScope::themeOf(this), TextRole::labelSmall).font());
        return QSize(int(std::ceil(metrics.horizontalAdvance(_text))) + 12,
                     int(std::ceil(metrics.height())) + 6);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &theme = AppScope::themeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Keeps the tinted box at the hint's height, centred, even if the widget is made taller:
        // at a height of 30 with a hint of 20 it is drawn from 5 to 25.
        const QRectF box = QRectF(rect()).adjusted(0, (height() - sizeHint().height()) / 2.0, 0,
                                                   -(height() - sizeHint().height()) / 2.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(theme.scheme.primary, 0.12));
        painter.drawRoundedRect(box, 6, 6);
        drawTextLine(painter, box, boldStyle(theme, TextRole::labelSmall).withColor(theme.scheme.primary),
                     _text, Qt::AlignCenter);
    }

private:
    QString _text;
};

// The chapter: bold, one line, cut with an ellipsis.
class CapsuleTitle : public QWidget {
public:
    explicit CapsuleTitle(QWidget *parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The width hint is ignored, so a long chapter name cannot widen the capsule; the title
        // gets what the other controls leave over.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // This widget gives no size hint of its own, so the minimum is what gives it its height
        // under the Fixed policy.
        setMinimumHeight(ReaderListenCapsule::kRowHeight);
    }
    // No new layout is needed here, unlike in the tag, because the title's size does not depend on
    // its text.
    void setText(const QString &text) {
        _text = text;
        setAccessibleName(text);
        update();
    }
    const QString &text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &theme = AppScope::themeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        drawTextLine(painter, QRectF(rect()),
                     boldStyle(theme, TextRole::titleSmall).withColor(theme.scheme.onSurface), _text,
                     Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    QString _text;
};

} // namespace

ReaderListenCapsule::ReaderListenCapsule(QWidget *parent)
    : ReaderFloatingCapsule(QMargins(10, 0, 6, 0), parent) {
    setObjectName(QStringLiteral("readerListenCapsule"));
    _tag = new SourceTag(this);
    _title = new CapsuleTitle(this);
    // The buttons are made without a label; retranslate, called at the end of the constructor,
    // gives them theirs and so must come after all of them exist.
    auto button = [this](const QString &icon) {
        auto *b = new IconButton(icon, QString(), this, 40, 22);
        b->setColorRole(ColorRole::onSurface);
        return b;
    };
    _previous = button(QStringLiteral("skip_previous"));
    _play = button(QStringLiteral("play_arrow"));
    _next = button(QStringLiteral("skip_next"));
    // The label stands only until the first setContent.
    _speed = new KitButton(KitButton::Kind::text, QStringLiteral("1x"), this);
    _stop = button(QStringLiteral("close"));
    row()->addWidget(_tag, 0, Qt::AlignVCenter);
    row()->addSpacing(8);
    row()->addWidget(_title, 1);
    // The element type is spelled out because the list mixes IconButton and KitButton pointers,
    // from which no common type would be deduced.
    for (QWidget *w : std::initializer_list<QWidget *>{_previous, _play, _next, _speed, _stop}) {
        row()->addWidget(w, 0, Qt::AlignVCenter);
    }
    connect(_previous, &IconButton::clicked, this, &ReaderListenCapsule::previousRequested);
    connect(_play, &IconButton::clicked, this, &ReaderListenCapsule::playPauseRequested);
    connect(_next, &IconButton::clicked, this, &ReaderListenCapsule::nextRequested);
    connect(_speed, &KitButton::clicked, this, &ReaderListenCapsule::speedRequested);
    connect(_stop, &IconButton::clicked, this, &ReaderListenCapsule::stopRequested);
    retranslate();
}

// Takes the whole state at once and may be called repeatedly with the same values. The casts hold
// because the constructor makes _tag and _title with exactly these types.
void ReaderListenCapsule::setContent(const QString &sourceLabel, const QString &title, bool playing,
                                     bool loading, const QString &speedLabel) {
    static_cast<SourceTag *>(_tag)->setText(sourceLabel);
    static_cast<CapsuleTitle *>(_title)->setText(title);
    _speed->setText(speedLabel);
    _speed->setAccessibleName(speedLabel);
    // Only play is blocked while loading; previous, next, speed and stop still answer.
    _play->setEnabled(!loading);
    // _playing is set before retranslate, which reads it to choose between pause and play. If it
    // has not changed, the icon and the labels are already right.
    if (playing != _playing) {
        _playing = playing;
        retranslate();
    }
}

QString ReaderListenCapsule::sourceLabel() const {
    return static_cast<SourceTag *>(_tag)->text();
}

QString ReaderListenCapsule::title() const {
    return static_cast<CapsuleTitle *>(_title)->text();
}

QString ReaderListenCapsule::speedLabel() const {
    return _speed->text();
}

void ReaderListenCapsule::retranslate() {
    const AppLocalizations &l = AppLocalizations::of(this);
    _previous->setLabel(l.text(QStringLiteral("上一段"), QStringLiteral("Previous")));
    _play->setIconName(_playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"));
    _play->setLabel(_playing ? l.text(QStringLiteral("暂停"), QStringLiteral("Pause"))
                             : l.text(QStringLiteral("播放"), QStringLiteral("Play")));
    _next->setLabel(l.text(QStringLiteral("下一段"), QStringLiteral("Next")));
    _stop->setLabel(l.text(texts::stopListening));
}

// Takes the width from the layout but fixes the height, so that taller content does not make the
// capsule ask for more than the row.
QSize ReaderListenCapsule::sizeHint() const {
    return QSize(QWidget::sizeHint().width(), kRowHeight);
}

} // namespace pagora
