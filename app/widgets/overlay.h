#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <optional>

namespace pagora {

class PropertyAnimator;
class ScaleEffect;
enum class ColorRole;

// The answer of an overlay, kept apart from the overlay so that the waiting task gets it even when
// the overlay (or its window) is destroyed first.
class OverlayCompletion : public QObject {
    Q_OBJECT
public:
    bool isDone() const { return _done; }
    const QVariant &value() const { return _value; }
    void complete(const QVariant &value);

    // Waits for the answer.
    static QCoro::Task<QVariant> wait(std::shared_ptr<OverlayCompletion> completion);

signals:
    void completed();

private:
    bool _done = false;
    QVariant _value;
};

// The widget overlays are shown over: the application view the anchor is in, else its window.
QWidget *overlayHost(QWidget *anchor);

// The surface of an overlay: a filled shape with rounded corners (only the top ones, with a drag
// handle, for a sheet). Clicks on it never reach the scrim below it.
class OverlayPanel : public QWidget {
public:
    OverlayPanel(ColorRole fill, qreal radius, bool topOnly, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    ColorRole _fill;
    qreal _radius;
    bool _topOnly;
};

// A modal layer over the whole application view: a scrim that dims what is below and a panel that
// a subclass places and fills. Tapping the scrim or pressing Escape dismisses it with no answer.
// Overlays are answered through a task, never through a nested event loop.
class Overlay : public QWidget {
    Q_OBJECT
    // How far it has come in: 0 hidden, 1 shown.
    Q_PROPERTY(qreal progress READ progress WRITE setProgress)
public:
    ~Overlay() override;

    // Answers and animates out (once; later calls do nothing).
    void finish(const QVariant &result = QVariant());
    bool isFinishing() const { return _finishing; }
    QWidget *panel() const { return _panel; }

    qreal progress() const { return _progressValue; }
    void setProgress(qreal progress);

protected:
    static constexpr qreal kScrimOpacity = 0.32;

    Overlay(QWidget *anchor, int enterMs, int exitMs);

    // Shows the overlay and waits for its answer.
    QCoro::Task<QVariant> open();

    // Places the panel at animation progress v (0 hidden, 1 shown).
    virtual void layoutPanel(qreal v) = 0;
    void setPanel(QWidget *panel) { _panel = panel; }
    // The height the panel wants at a width.
    int panelHeightFor(int width) const;

    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Plain members first: children are added in the constructor's body.
    int _enterMs;
    int _exitMs;
    bool _finishing = false;
    qreal _progressValue = 0.0;
    QWidget *_panel = nullptr;
    std::shared_ptr<OverlayCompletion> _completion;
    PropertyAnimator *_progress = nullptr;
    QPointer<QWidget> _previousFocus;
};

// A sheet's height as fractions of the window's: where it opens, and how far its handle drags it.
struct SheetHeight {
    qreal initial = 0.6;
    qreal minimum = 0.4;
    qreal maximum = 0.9;
};

// A modal sheet that slides up from the bottom, up to 640 wide, with a drag handle above its
// content. It takes its content's height (at most 90 % of the window), or with a SheetHeight a share
// of the window's height that dragging the handle changes. The content closes it with
// BottomSheet::of(this)->finish(value). Screen readers call it by the content's accessible name.
class BottomSheet : public Overlay {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 640;
    static constexpr int kRadius = 28;
    static constexpr int kHandleArea = 36;

    // Shows the content (the sheet takes it) and gives the answer, or an invalid value when the sheet
    // was dismissed.
    static QCoro::Task<QVariant> show(QWidget *anchor, QWidget *content,
                                      std::optional<SheetHeight> height = std::nullopt);
    // The sheet that shows a view, or nothing.
    static BottomSheet *of(const QWidget *view);

    QWidget *content() const { return _content; }
    // The share of the window's height the sheet takes, with a SheetHeight; else none.
    std::optional<qreal> heightFraction() const { return _fraction; }

protected:
    void layoutPanel(qreal v) override;
    // Content that grows or shrinks (a row shown or hidden) takes the sheet's height with it; the
    // handle of a sheet with a SheetHeight drags its top edge.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    BottomSheet(QWidget *anchor, QWidget *content, std::optional<SheetHeight> height);

    QWidget *_content;
    std::optional<SheetHeight> _height;
    std::optional<qreal> _fraction;
    bool _dragging = false;
};

// A dialog in the middle of the view that fades and grows in: `panel()` is its rounded surface, for
// the subclass to fill. By default the surface is as wide as the view less 24 a side, kept between
// `minWidth` and `maxWidth`, and as tall as its content wants.
class CentredDialog : public Overlay {
    Q_OBJECT
protected:
    CentredDialog(QWidget *anchor, int minWidth, int maxWidth);

    void layoutPanel(qreal v) override;
    // Where the surface stands once shown.
    virtual QRect panelGeometry() const;

private:
    int _minWidth;
    int _maxWidth;
    ScaleEffect *_effect;
};

struct DialogAction {
    QString label;
    bool filled = false;
    // A destructive action's label is drawn in the error colour.
    bool destructive = false;
};

// A centred dialog with a title, a message and buttons in a row at its end; the title is its
// accessible name.
class Dialog : public CentredDialog {
    Q_OBJECT
public:
    // Gives the index of the chosen action, or -1 when the dialog was dismissed.
    static QCoro::Task<int> show(QWidget *anchor, const QString &title, const QString &message,
                                 const QList<DialogAction> &actions);
    // A dialog whose body is a view (the dialog takes it) in place of the message. An action answers
    // its index; the view answers what it passes to Dialog::of(view)->finish(value).
    static QCoro::Task<QVariant> showContent(QWidget *anchor, const QString &title, QWidget *content,
                                             const QList<DialogAction> &actions = {});
    // A dialog that only its caller closes, with finish(): a scrim click and Escape do nothing. It is
    // shown at once and not awaited.
    static Dialog *showBlocking(QWidget *anchor, QWidget *content);
    // The dialog that shows a view, or nothing.
    static Dialog *of(const QWidget *view);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    Dialog(QWidget *anchor, const QString &title, const QString &message, QWidget *content,
           const QList<DialogAction> &actions, bool dismissible);

    bool _dismissible = true;
};

} // namespace pagora
