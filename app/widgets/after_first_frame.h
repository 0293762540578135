#pragma once

#include <QObject>
#include <functional>

class QWidget;

namespace pagora {

// Runs a function once the window a widget is shown in has put its first frame on screen: the toolkit
// paints and flushes a window while it handles the window's first exposure, and the function runs on
// the next turn of the event loop. A widget not shown yet waits for its showing; in a window already
// exposed the function runs on the next turn. Nothing runs when the widget goes first.
class AfterFirstFrame : public QObject {
public:
    AfterFirstFrame(QWidget *widget, std::function<void()> then);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _waitForExposure(QWidget *widget);
    void _ready();

    std::function<void()> _then;
};

} // namespace pagora
