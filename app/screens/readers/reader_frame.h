#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace pagora {

class IconButton;

// The frame the PDF and image readers share around their page area. Portrait (the window no wider
// than tall): an app bar with the drawer's menu button, the title, an optional bold page indicator
// and the actions. Landscape: a 60 px rail (back, a gap, the drawer's list button, the actions, a
// 24 px gap), then a tap zone with a faint chevron on each side of the page area, which is centred
// and at most 800 px wide.
class ReaderFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRailWidth = 60;
    static constexpr int kMaxPageWidth = 800;
    static constexpr int kBarHeight = 56;

    struct Look {
        // Invalid: the theme's app bar and screen colours.
        QColor barBackground;
        QColor barForeground;
        QColor railBackground;
        // The chevrons are drawn in this colour at alpha 50 (invalid: the theme's text colour, so they
        // show on a dark screen too).
        QColor chevron;
    };
    struct Action {
        QString icon;
        // Shown as the tool tip in portrait; in landscape only when `tooltipInLandscape`.
        QString label;
        bool tooltipInLandscape = false;
    };

    ReaderFrame(QWidget *pageArea, Look look, QList<Action> actions, QWidget *parent = nullptr);

    bool isLandscape() const { return width() > height(); }
    void setTitle(const QString &title);
    QString title() const;
    // The bold page indicator of the portrait bar; empty hides it.
    void setIndicator(const QString &text);
    QString indicator() const;
    void setActionLabels(const QStringList &labels);
    void setMenuLabels(const QString &menu, const QString &back);

    QWidget *pageArea() const { return _pageArea; }
    QWidget *leftZone() const { return _leftZone; }
    QWidget *rightZone() const { return _rightZone; }
    IconButton *actionButton(int index, bool landscape) const;
    IconButton *menuButton() const;

signals:
    void menuRequested();
    void backRequested();
    void previousRequested();
    void nextRequested();
    void actionTriggered(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _place();
    void _applyLook();

    Look _look;
    QList<Action> _actions;
    QWidget *_pageArea;
    QWidget *_bar;
    IconButton *_menu;
    QLabel *_title;
    QLabel *_indicator;
    QList<IconButton *> _barActions;
    QWidget *_rail;
    IconButton *_back;
    IconButton *_list;
    QList<IconButton *> _railActions;
    QWidget *_leftZone;
    QWidget *_rightZone;
};

// Tells a reader screen that the window it is in is closing (the application may quit right after),
// so the reader can write its position as when it is left. It follows the screen into whatever
// window it is shown in.
class WindowCloseWatcher : public QObject {
    Q_OBJECT
public:
    explicit WindowCloseWatcher(QWidget *screen);

signals:
    void windowClosing();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _follow();

    QWidget *_screen;
    QPointer<QWidget> _window;
};

} // namespace pagora
