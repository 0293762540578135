#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <vector>

namespace pagora {

class OverlayCompletion;

// Full-window screens pushed over the application view (the tab shell stays below, untouched): a
// pushed screen fills the view, follows its size and takes the keyboard focus; popping it closes it
// and gives the focus back. A screen with a window title (a reader names its book) names the window,
// before the window's own title, while it is the top titled screen. A push is awaited until its screen is popped (or destroyed), so a caller
// reads "push the reader and wait until it is closed" as one step.
class Navigator : public QObject {
    Q_OBJECT
public:
    // The navigator of the application view an anchor is in (made on first use).
    static Navigator &of(QWidget *anchor);

    // Shows the screen (the navigator takes it) and answers the value it was popped with.
    QCoro::Task<QVariant> push(QWidget *screen);
    // Closes the screen, which must be the top one, with a result. False when it is not on the stack.
    bool pop(QWidget *screen, const QVariant &result = QVariant());
    // The screen on top, or null.
    QWidget *top() const;
    int depth() const { return int(_entries.size()); }
    ~Navigator() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit Navigator(QWidget *host);
    struct Entry {
        QPointer<QWidget> screen;
        QPointer<QWidget> previousFocus;
        std::shared_ptr<OverlayCompletion> completion;
    };
    void _remove(size_t index, const QVariant &result);
    void _updateWindowTitle();

    QWidget *_host;
    // The window's title while no screen names it.
    QString _windowTitle;
    std::vector<Entry> _entries;
};

} // namespace pagora
