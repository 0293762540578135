#pragma once

#include "screens/home/controller/chat_scroll_policy.h"
#include "assistant/assistant_notifier.h"
#include "providers/assistant_providers.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <optional>

class QHBoxLayout;
class QScrollArea;
class QStackedWidget;
class QVariantAnimation;
class QVBoxLayout;

namespace pagora {

class AuthNotifier;
class Chip;
class ChipRow;
class IconButton;
class KitAbstractButton;
class KitButton;
class MippoMessageBubble;
class ProviderContainer;
class RefreshWatcher;
class TextArea;
class TextLabel;
class TtsService;

// The assistant's chat: the Home tab, and a page the reader pushes after asking about a passage or an
// image (with a back button; Escape goes back too). It shows the conversation of
// assistantControllerProvider: older messages on demand, the bubbles, a progress mark while a reply
// is produced, starter prompts until the user has asked something, and the input bar (Enter sends,
// Shift+Enter starts a new line). It follows the list's end while the user is near it, keeps the
// Home content in step with the session and the assistant's refresh signal, reads replies aloud and
// runs their suggested actions and operations. Tool calls are asked about by the application's
// ToolConfirmationPresenter, not here.
class MippoChatScreen : public QWidget {
    Q_OBJECT
public:
    enum class Presentation { tab, pushed };

    explicit MippoChatScreen(ProviderContainer &container, Presentation presentation = Presentation::tab,
                             QWidget *parent = nullptr);
    ~MippoChatScreen() override;

    // The starter prompts for a persona id (Chinese in both languages).
    static QStringList chipsForPersona(const QString &personaId);

    // Sends a question as the input, a starter chip or an action does: logs it, waits for the reply.
    QCoro::Task<bool> sendPrompt(QString text);
    // The input's send: a trimmed, non-empty text is sent, then the field is cleared.
    QCoro::Task<> submitInput();
    QCoro::Task<> handleAction(AssistantAction action, AssistantHomeState state);
    QCoro::Task<> handleOperation(AssistantProposedOperation operation, AssistantHomeState state);
    QCoro::Task<> toggleSpeakMessage(AssistantMessage message);
    QCoro::Task<> confirmClearConversation();
    // The assistant's info sheet: persona, memory, and the way to the model settings.
    void showInfoSheet();

    // For tests and review.
    QStackedWidget *body() const { return _body; }
    QScrollArea *list() const { return _list; }
    const QList<MippoMessageBubble *> &bubbles() const { return _bubbles; }
    KitButton *loadEarlierButton() const { return _loadEarlier; }
    ChipRow *starterChips() const { return _starters; }
    TextArea *input() const { return _input; }
    KitAbstractButton *sendButton() const { return _send; }
    IconButton *infoButton() const { return _info; }
    IconButton *clearButton() const { return _clear; }
    IconButton *backButton() const { return _back; }
    TextLabel *failureText() const { return _failure; }
    TextLabel *personaTag() const { return _persona; }
    const std::optional<QString> &speakingMessageKey() const { return _speakingMessageKey; }
    // The running scroll animation, if any.
    QVariantAnimation *scrollAnimation() const { return _scrollAnimation; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void build();
    void retranslate();
    void render();
    void renderConversation(const AssistantHomeState &state);
    void renderPersona();
    void syncBubbles(const std::vector<AssistantMessage> &visible);
    MippoMessageBubble *makeBubble(const AssistantMessage &message);
    void renderStarters(const AssistantHomeState &state, const std::vector<AssistantMessage> &visible);
    // Sizes the list's content to its height at the viewport's width.
    void relayoutList();
    void scrollToEnd(bool animated, int durationMs);
    void onScroll(int value);
    // A starter chip's prompt; the field is left as it is.
    QCoro::Task<> sendStarter(QString prompt);
    void followSession();

    ProviderContainer &_container;
    AssistantNotifier &_conversation;
    AuthNotifier &_auth;
    TtsService &_tts;
    Presentation _presentation;

    ChatScrollPolicy::Memory _scroll;
    std::optional<QString> _speakingMessageKey;
    std::optional<QString> _lastAuthKey;
    QString _starterPersona;
    bool _rendering = false;
    bool _jumpPending = false;
    // Whether new content takes the list to its end: set where the list was last scrolled to, so a
    // reply growing or its waiting row going under a list the user scrolled up does not move it.
    bool _followsEnd = true;
    AssistantHomeState _shown;

    IconButton *_back = nullptr;
    IconButton *_info = nullptr;
    IconButton *_clear = nullptr;
    TextLabel *_name = nullptr;
    TextLabel *_persona = nullptr;
    QStackedWidget *_body = nullptr;
    TextLabel *_failure = nullptr;
    KitButton *_loadEarlier = nullptr;
    QScrollArea *_list = nullptr;
    QWidget *_listContent = nullptr;
    QVBoxLayout *_listLayout = nullptr;
    QWidget *_startersBox = nullptr;
    ChipRow *_starters = nullptr;
    TextArea *_input = nullptr;
    QHBoxLayout *_inputLayout = nullptr;
    KitAbstractButton *_send = nullptr;
    QList<MippoMessageBubble *> _bubbles;
    QVariantAnimation *_scrollAnimation = nullptr;
    RefreshWatcher *_homeWatcher = nullptr;
};

} // namespace pagora
