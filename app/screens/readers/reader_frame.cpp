/*
 * Lays out a page widget inside two sets of controls, a top bar for portrait and a side rail with
 * tap zones for landscape. Both sets are built once in the constructor and fed from the same
 * action list; _place shows one and hides the other on each resize. The frame turns no pages
 * itself: clicks leave as signals for its owner to act on. WindowCloseWatcher, a separate helper,
 * follows a screen's top-level window and reports when that window is asked to close.
 */
#include "screens/readers/reader_frame.h"

#include "theme/app_scope.h"
#include "widgets/icon_button.h"
#include "widgets/kit_paint.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace pagora {
namespace {

// A tap zone beside the page: a click asks for the neighbouring page; a 40 px chevron sits in its middle.
class SideZone : public QAbstractButton {
public:
    SideZone(QString icon, QWidget *parent) : QAbstractButton(parent), _icon(std::move(icon)) {
        // Clicking a zone leaves the keyboard focus where it was, so keys keep reaching the widget
        // that had it.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }
    void setChevron(const QColor &color) {
        _color = color;
        update();
    }

protected:
    // A drag that starts here is not a tap: it turns nothing.
    void mousePressEvent(QMouseEvent *event) override {
        _pressAt = event->position();
        QAbstractButton::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent *event) override {
        // Lifting the button here means a release at this point makes no click. With a drag
        // distance of 10, a move of 6 across and 5 down adds up to 11 and counts as a drag.
        if ((event->position() - _pressAt).manhattanLength() >= QApplication::startDragDistance()) {
            setDown(false);
            return;
        }
        QAbstractButton::mouseMoveEvent(event);
    }
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor color = _color;
        color.setAlpha(50);
        // The offset of 20 is half the icon: in a zone 100 x 600 it is drawn at (30, 280).
        const QRectF icon(width() / 2.0 - 20, height() / 2.0 - 20, 40, 40);
        paintIcon(painter, icon, _icon, color);
    }

private:
    QString _icon;
    QColor _color;
    QPointF _pressAt;
};

// An invalid colour, which is what a default QColor is, means the look leaves the choice to the
// theme.
QColor orTheme(const QColor &color, const QColor &fallback) {
    return color.isValid() ? color : fallback;
}

} // namespace

ReaderFrame::ReaderFrame(QWidget *pageArea, Look look, QList<Action> actions, QWidget *parent)
    : QWidget(parent), _look(look), _actions(std::move(actions)), _pageArea(pageArea) {
    // Reparenting hands the page widget to the frame, which deletes it along with its other
    // children.
    _pageArea->setParent(this);

    _bar = new QWidget(this);
    auto *bar = new QHBoxLayout(_bar);
    bar->setContentsMargins(4, 0, 8, 0);
    bar->setSpacing(4);
    _menu = new IconButton(QStringLiteral("menu"), QString(), _bar);
    connect(_menu, &QAbstractButton::clicked, this, &ReaderFrame::menuRequested);
    bar->addWidget(_menu);
    bar->addSpacing(8);
    _title = new QLabel(_bar);
    _title->setTextFormat(Qt::PlainText);
    // Ignoring the title's own width lets a long title be cut short and keeps it from pushing the
    // indicator and buttons out or widening the bar.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(_title, 1);
    _indicator = new QLabel(_bar);
    _indicator->setTextFormat(Qt::PlainText);
    _indicator->setAlignment(Qt::AlignVCenter | Qt::AlignRight);
    bar->addWidget(_indicator);
    bar->addSpacing(16);
    // The position in _actions is the action's identity: actionTriggered sends it, and _barActions
    // and _railActions keep the same order, so one index finds both buttons.
    for (int i = 0; i < _actions.size(); ++i) {
        auto *button = new IconButton(_actions[i].icon, _actions[i].label, _bar);
        connect(button, &QAbstractButton::clicked, this, [this, i] { emit actionTriggered(i); });
        bar->addWidget(button);
        _barActions.append(button);
    }

    _rail = new QWidget(this);
    auto *rail = new QVBoxLayout(_rail);
    rail->setContentsMargins(0, 8, 0, 24);
    rail->setSpacing(8);
    _back = new IconButton(QStringLiteral("arrow_back"), QString(), _rail);
    connect(_back, &QAbstractButton::clicked, this, &ReaderFrame::backRequested);
    rail->addWidget(_back, 0, Qt::AlignHCenter);
    rail->addStretch(1);
    _list = new IconButton(QStringLiteral("toc"), QString(), _rail);
    connect(_list, &QAbstractButton::clicked, this, &ReaderFrame::menuRequested);
    rail->addWidget(_list, 0, Qt::AlignHCenter);
    for (int i = 0; i < _actions.size(); ++i) {
        auto *button = new IconButton(_actions[i].icon,
                                      _actions[i].tooltipInLandscape ? _actions[i].label : QString(), _rail);
        // Without a label the button would have no name for assistive tools, so the text is given
        // as the accessible name instead.
        if (!_actions[i].tooltipInLandscape) {
            button->setAccessibleName(_actions[i].label);
        }
        connect(button, &QAbstractButton::clicked, this, [this, i] { emit actionTriggered(i); });
        rail->addWidget(button, 0, Qt::AlignHCenter);
        _railActions.append(button);
    }

    auto *left = new SideZone(QStringLiteral("chevron_left"), this);
    auto *right = new SideZone(QStringLiteral("chevron_right"), this);
    connect(left, &QAbstractButton::clicked, this, &ReaderFrame::previousRequested);
    connect(right, &QAbstractButton::clicked, this, &ReaderFrame::nextRequested);
    _leftZone = left;
    _rightZone = right;
    // Comes last because it colours the labels, buttons and zones created above.
    _applyLook();
}

void ReaderFrame::_applyLook() {
    const ThemeData &theme = AppScope::themeOf(this);
    const QColor barForeground = orTheme(_look.barForeground, theme.appBarForeground);
    QFont titleFont = theme.appBarTitle.font();
    titleFont.setPixelSize(16);
    titleFont.setBold(false);
    _title->setFont(titleFont);
    QFont indicatorFont = titleFont;
    indicatorFont.setBold(true);
    _indicator->setFont(indicatorFont);
    for (QLabel *label : {_title, _indicator}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, barForeground);
        label->setPalette(palette);
    }
    for (IconButton *button : _barActions + QList<IconButton *>{_menu}) {
        button->setColor(barForeground);
    }
    // A look with its own rail colour pairs it with the bar's foreground; otherwise the rail lies
    // on the theme's page background and takes the theme's text colour.
    const bool ownRail = _look.railBackground.isValid();
    for (IconButton *button : _railActions + QList<IconButton *>{_back, _list}) {
        button->setColor(ownRail ? barForeground : theme.scheme.onSurface);
    }
    const QColor chevron = orTheme(_look.chevron, theme.scheme.onSurface);
    static_cast<SideZone *>(_leftZone)->setChevron(chevron);
    static_cast<SideZone *>(_rightZone)->setChevron(chevron);
    update();
}

// The theme is looked up from the widget, so a new parent may bring another one. _applyLook sets
// palettes on the labels and not on the frame, so it does not set itself off again.
void ReaderFrame::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
        _applyLook();
    }
    QWidget::changeEvent(event);
}

void ReaderFrame::setTitle(const QString &title) {
    _title->setText(title);
}

QString ReaderFrame::title() const {
    return _title->text();
}

void ReaderFrame::setIndicator(const QString &text) {
    _indicator->setText(text);
    _indicator->setVisible(!text.isEmpty());
}

QString ReaderFrame::indicator() const {
    return _indicator->text();
}

void ReaderFrame::setActionLabels(const QStringList &labels) {
    // Labels beyond the number of actions are ignored, and with fewer labels the remaining actions
    // keep theirs.
    for (int i = 0; i < labels.size() && i < _actions.size(); ++i) {
        _actions[i].label = labels[i];
        _barActions[i]->setLabel(labels[i]);
        if (_actions[i].tooltipInLandscape) {
            _railActions[i]->setLabel(labels[i]);
        } else {
            _railActions[i]->setAccessibleName(labels[i]);
        }
    }
}

void ReaderFrame::setMenuLabels(const QString &menu, const QString &back) {
    _menu->setLabel(menu);
    _list->setLabel(menu);
    _back->setLabel(back);
}

// value answers null for an index out of range, where the subscript operator would not check.
IconButton *ReaderFrame::actionButton(int index, bool landscape) const {
    return landscape ? _railActions.value(index) : _barActions.value(index);
}

IconButton *ReaderFrame::menuButton() const {
    return isLandscape() ? _list : _menu;
}

void ReaderFrame::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _place();
}

// In landscape the page gets at most kMaxPageWidth, centred in the room beside the rail, and the
// zones share the rest. If the page takes 800 of 1001 pixels, side is 100 and the right zone gets
// the odd pixel, 101, leaving no gap. When the page fills the room both zones are 0 wide. The
// lower limit of 0 keeps sizes from going negative in a tiny window.
void ReaderFrame::_place() {
    const bool landscape = isLandscape();
    _bar->setVisible(!landscape);
    _rail->setVisible(landscape);
    _leftZone->setVisible(landscape);
    _rightZone->setVisible(landscape);
    if (!landscape) {
        _bar->setGeometry(0, 0, width(), kBarHeight);
        _pageArea->setGeometry(0, kBarHeight, width(), std::max(0, height() - kBarHeight));
        return;
    }
    _rail->setGeometry(0, 0, kRailWidth, height());
    const int room = std::max(0, width() - kRailWidth);
    const int page = std::min(kMaxPageWidth, room);
    const int side = (room - page) / 2;
    _leftZone->setGeometry(kRailWidth, 0, side, height());
    _pageArea->setGeometry(kRailWidth + side, 0, page, height());
    _rightZone->setGeometry(kRailWidth + side + page, 0, room - side - page, height());
}

void ReaderFrame::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    if (_look.railBackground.isValid()) {
        painter.fillRect(rect(), _look.railBackground);
    } else {
        painter.fillRect(rect(), theme.pageBackground);
    }
    // Must use the same test as _place, so the bar's colour is painted only where the bar is
    // shown.
    if (!isLandscape()) {
        painter.fillRect(QRect(0, 0, width(), kBarHeight),
                         orTheme(_look.barBackground, theme.appBarBackground));
    }
}

WindowCloseWatcher::WindowCloseWatcher(QWidget *screen) : QObject(screen), _screen(screen) {
    _screen->installEventFilter(this);
    _follow();
}

// Moves the filter from the old window to the current one, so a window the screen has left no
// longer reports. While the screen is its own top level there is no window to watch, and _window
// is null.
void WindowCloseWatcher::_follow() {
    QWidget *top = _screen->window();
    if (top == _window) {
        return;
    }
    if (_window) {
        _window->removeEventFilter(this);
    }
    _window = top == _screen ? nullptr : top;
    if (_window) {
        _window->installEventFilter(this);
    }
}

bool WindowCloseWatcher::eventFilter(QObject *watched, QEvent *event) {
    // ParentChange is sent only to the widget that is moved. When an ancestor is put into another
    // window, the Show that follows is what brings the watcher up to date.
    if (watched == _screen && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
        _follow();
    } else if (watched == _window && event->type() == QEvent::Close) {
        // The filter runs before the window handles the event and does not consume it, so the
        // signal comes while the screen still exists, and the window may still refuse to close.
        emit windowClosing();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace pagora
