#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QVariantAnimation;

namespace pagora {

class KitAbstractButton;
class ReaderFloatingCapsule;
namespace epub {
class SelectionHostController;
}

// The floating bar of actions on selected text, at the bottom of the reader while a selection is
// active: mark, note, ask the assistant (only when one is offered), copy, and close. It comes and goes
// with the selection controller's flag (200 ms, easing out, fading while sliding by 15 % of its
// height). Every action clears the selection first; a text action then hands on the text it read,
// and an empty text only clears. Copy puts the text on the clipboard and says so.
class ReaderSelectionCapsule : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 200;

    ReaderSelectionCapsule(epub::SelectionHostController *controller, bool withAsk, QWidget *parent = nullptr);

    // The selected text the actions read (the reader's current selection).
    void setSelectedText(const std::optional<QString> &text) { _text = text; }
    // The body while it is shown or coming in; null while hidden.
    ReaderFloatingCapsule *body() const { return _visible ? _body : nullptr; }
    // The button of an action (null for ask without an assistant).
    KitAbstractButton *highlightButton() const { return _highlight; }
    KitAbstractButton *noteButton() const { return _note; }
    KitAbstractButton *askButton() const { return _ask; }
    KitAbstractButton *copyButton() const { return _copy; }
    KitAbstractButton *closeButton() const { return _close; }
    // The running show or hide (tests end it).
    QVariantAnimation *animation() const { return _animation; }
    // Labels in the language in force (from the first showing on).
    void retranslate();

    QSize sizeHint() const override;

signals:
    void highlightRequested(const QString &text);
    void noteRequested(const QString &text);
    void askRequested(const QString &text);
    // The text went to the clipboard.
    void copied();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _sync(bool active);
    void _place(double progress);
    void _runAction(void (ReaderSelectionCapsule::*signal)(const QString &));
    void _runCopy();

    QPointer<epub::SelectionHostController> _controller;
    std::optional<QString> _text;
    ReaderFloatingCapsule *_body;
    KitAbstractButton *_highlight;
    KitAbstractButton *_note;
    KitAbstractButton *_ask = nullptr;
    KitAbstractButton *_copy;
    KitAbstractButton *_close;
    QVariantAnimation *_animation;
    bool _visible = false;
    bool _labelled = false;
};

} // namespace pagora
