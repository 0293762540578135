#pragma once

#include "models/assistant_message.h"

#include <QList>
#include <QWidget>

namespace pagora {

class AssistantMarkdownView;
class BubbleTextView;
class Chip;
class KitButton;
class TextLabel;
class UrlOpener;

// One message of the conversation in a row of the chat list. An assistant's bubble sits at the start
// after the round logo and shows its Markdown, then the chips of its proposed operations and of its
// suggested actions, then a read-aloud button (not for error replies, and only when `canSpeak`); a
// user's bubble sits at the end and shows its text as it is. A bubble is as wide as its content, at
// most the width the row leaves it; its corner on the speaker's side, at the bottom, is square.
class MippoMessageBubble : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAvatarSize = 36;

    MippoMessageBubble(const AssistantMessage &message, bool speaking, bool canSpeak, UrlOpener &opener,
                       QWidget *parent = nullptr);

    // Shows another state of the message: only what changed is parsed and laid out again.
    void setMessage(const AssistantMessage &message, bool speaking);
    // The reply being awaited: a turning ring and "正在回复…" under its text, and no read-aloud
    // button until it has ended.
    void setWaiting(bool waiting);
    bool isWaiting() const { return _waitingShown; }
    const AssistantMessage &message() const { return _message; }
    bool isUser() const { return _isUser; }
    bool isSpeaking() const { return _speaking; }

    // The text view: Markdown for the assistant, plain for the user.
    BubbleTextView *textView() const { return _text; }
    AssistantMarkdownView *markdownView() const;
    const QList<Chip *> &operationChips() const { return _operationChips; }
    const QList<Chip *> &actionChips() const { return _actionChips; }
    // Null when the bubble has none.
    KitButton *speakButton() const { return _speak; }
    // The line over a local answer that stood in for the model service (hidden otherwise).
    TextLabel *noticeLabel() const { return _notice; }
    QWidget *waitingRow() const { return _waiting; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void actionTapped(const pagora::AssistantAction &action);
    void operationTapped(const pagora::AssistantProposedOperation &operation);
    void speakTapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Geometry {
        QRect bubble;
        QList<QPair<QWidget *, QRect>> items;
        int height = 0;
    };
    Geometry arrange(int width) const;
    // Places the content at the current width.
    void place();
    void applyStyle();
    void showContent();
    void rebuildChips();
    void updateSpeakButton();
    void updateNotice();
    void retranslate();

    AssistantMessage _message;
    bool _isUser;
    bool _speaking;
    bool _canSpeak;
    BubbleTextView *_text = nullptr;
    QWidget *_operations = nullptr;
    QWidget *_actions = nullptr;
    QList<Chip *> _operationChips;
    QList<Chip *> _actionChips;
    KitButton *_speak = nullptr;
    TextLabel *_notice = nullptr;
    QWidget *_waiting = nullptr;
    TextLabel *_waitingText = nullptr;
    bool _waitingShown = false;
    Geometry _bubble;
    mutable int _cachedWidth = -1;
    mutable int _cachedHeight = 0;
};

} // namespace pagora
