/*
 * Shows the assistant conversation as a column of bubbles above starter chips and an input box,
 * and turns taps and typed text into calls on the conversation notifier. The notifier holds the
 * state; its change signal runs render, which picks the loading, failure or chat page and brings
 * bubbles, chips, input and scroll position in step. Whether the list follows its end rests on
 * flags shared by the build, the scroll handlers and the event filter, so the order in which they
 * are set matters. Work that waits runs in detached coroutines, which check that the screen still
 * exists before they use it again.
 */
#include "screens/home/mippo_chat_screen.h"

#include "assistant/memory/assistant_event_logger.h"
#include "assistant/mippo_persona.h"
#include "core/provider.h"
#include "core/task.h"
#include "core/text.h"
#include "l10n/app_localizations.h"
#include "l10n/app_texts.h"
#include "providers/refresh_signals.h"
#include "providers/tts_service_provider.h"
#include "repositories/data_repository_provider.h"
#include "screens/home/chat_operation_host.h"
#include "screens/home/mippo_info_sheets.h"
#include "screens/home/mippo_message_bubble.h"
#include "screens/readers/reader_router.h"
#include "services/auth_notifier.h"
#include "services/tts_service.h"
#include "services/url_opener.h"
#include "theme/app_scope.h"
#include "theme/motion.h"
#include "widgets/busy_indicator.h"
#include "widgets/chip.h"
#include "widgets/chip_row.h"
#include "widgets/icon_button.h"
#include "widgets/kit_abstract_button.h"
#include "widgets/kit_button.h"
#include "widgets/kit_paint.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/snack_bar.h"
#include "widgets/text_area.h"
#include "widgets/text_label.h"
#include "providers/assistant_providers.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace pagora {

namespace {

// The conversation column stays readable on a wide window.
constexpr int kMaxColumnWidth = 860;
// The smallest side margin of the column; relayoutList puts a larger one in its place when the
// viewport is wide.
constexpr int kSideMargin = 16;

// The rounded square with the glyph "书" at the start of the title.
class TitleMark : public QWidget {
public:
    explicit TitleMark(QWidget *parent) : QWidget(parent) { setFixedSize(32, 32); }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &theme = AppScope::themeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.scheme.primary);
        painter.drawRoundedRect(QRectF(rect()), 9, 9);
        TextStyle style = theme.style(TextRole::titleMedium).withColor(theme.scheme.onPrimary);
        style.weight = 700;
        drawTextLine(painter, QRectF(rect()), style, QStringLiteral("书"), Qt::AlignCenter);
    }
};

// The small tag under the name with the persona's name.
class PersonaTag : public TextLabel {
public:
    explicit PersonaTag(QWidget *parent) : TextLabel(TextRole::labelSmall, ColorRole::onSecondaryContainer, parent) {
        setContentsMargins(6, 1, 6, 1);
    }

protected:
    void paintEvent(QPaintEvent *event) override {
        {
            // The inner block ends this painter before the base class paints the text: a widget
            // can have just one active painter at a time.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(AppScope::themeOf(this).scheme.secondaryContainer);
            // The fill hugs the text instead of the whole label: its width plus the 6 pixel margin
            // on each side, so text 40 wide gets a box 52 wide, cut to the label's width if that
            // is smaller.
            const QRectF box(0, 0, std::min<qreal>(width(), textWidth(style(), text()) + 12), height());
            painter.drawRoundedRect(box, 4, 4);
        }
        TextLabel::paintEvent(event);
    }
};

// The round, filled send button.
class SendButton : public KitAbstractButton {
public:
    explicit SendButton(QWidget *parent) : KitAbstractButton(parent) {
        setFixedSize(44, 44);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &theme = AppScope::themeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The circle is inset by 2 pixels so that the focus ring, drawn 1 pixel outside it, still
        // falls within the widget.
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isEnabled() ? theme.scheme.primary : withOpacity(theme.scheme.onSurface, 0.12));
        painter.drawEllipse(box);
        // The state layer is a second, faint circle in the icon's colour over the fill; pressed
        // wins over hovered when both hold.
        if (isEnabled() && (isDown() || isHovered())) {
            painter.setBrush(withOpacity(theme.scheme.onPrimary, isDown() ? 0.12 : 0.08));
            painter.drawEllipse(box);
        }
        const QColor icon = isEnabled() ? theme.scheme.onPrimary : withOpacity(theme.scheme.onSurface, 0.38);
        paintIcon(painter, QRectF(box.center().x() - 10, box.center().y() - 10, 20, 20), QStringLiteral("send"), icon);
        if (showsFocusRing(this)) {
            QPainterPath ring;
            ring.addEllipse(box.adjusted(-1, -1, 1, 1));
            paintFocusRing(painter, ring, theme);
        }
    }
};

// The focus ring of a list that Tab reaches, drawn over its messages.
class ListFocusRing : public QWidget {
public:
    // The ring is a child of the scroll area that covers it, transparent to the mouse so that
    // clicks and wheel turns reach the messages below. It watches the list's events because it has
    // no layout and gets no focus of its own.
    explicit ListFocusRing(QScrollArea *list) : QWidget(list), _list(list) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        list->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == _list) {
            if (event->type() == QEvent::Resize) {
                // Takes the list's new size by hand and goes back on top of its siblings, or the
                // viewport could cover it.
                setGeometry(_list->rect());
                raise();
            } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
                // The focus change happens on the list, so this overlay has to ask for its own
                // repaint.
                update();
            }
        }
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent *) override {
        if (showsFocusRing(_list)) {
            QPainter painter(this);
            QPainterPath ring;
            ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
            paintFocusRing(painter, ring, AppScope::themeOf(this));
        }
    }

private:
    QScrollArea *_list;
};

// The session as one comparable value: the user's id and the access token. Never shown or stored.
std::optional<QString> sessionKeyOf(const AuthState &state) {
    if (!state.session) {
        return std::nullopt;
    }
    // Both parts count: another user makes a different key, and so does a new token for the same
    // user.
    return QString::number(state.session->user.id) + QLatin1Char(':') + state.session->accessToken;
}

} // namespace

// The order matters: build creates the widgets that retranslate fills with text, and both come
// before the signals that may touch them. The last two calls bring in the state as it is now,
// since the signals report only later changes.
MippoChatScreen::MippoChatScreen(ProviderContainer &container, Presentation presentation, QWidget *parent)
    : QWidget(parent), _container(container), _conversation(container.read(assistantControllerProvider)),
      _auth(container.read(authControllerProvider)), _tts(container.read(ttsServiceProvider)),
      _presentation(presentation) {
    build();
    retranslate();
    connect(&_conversation, &NotifierSignals::changed, this, &MippoChatScreen::render);
    connect(&_auth, &NotifierSignals::changed, this, &MippoChatScreen::followSession);
    connect(&container.read(mippoPersonaProvider), &NotifierSignals::changed, this, &MippoChatScreen::renderPersona);
    _homeWatcher = new RefreshWatcher(
        container.read(assistantHomeRefreshSignalProvider), [this] { detach(_conversation.refreshHome()); }, this);
    render();
    followSession();
}

MippoChatScreen::~MippoChatScreen() = default;

// An id that is not listed, the empty one included, gets the last set. The texts are both the
// chips' labels and the prompts sent when they are tapped.
QStringList MippoChatScreen::chipsForPersona(const QString &personaId) {
    if (personaId == QLatin1String("study_coach")) {
        return {QStringLiteral("继续上次的阅读"), QStringLiteral("制定今天计划"), QStringLiteral("帮我总结最近笔记"),
                QStringLiteral("复盘最近问题")};
    }
    if (personaId == QLatin1String("calm_reliable")) {
        return {QStringLiteral("帮我总结最近笔记"), QStringLiteral("我想复习一下"), QStringLiteral("继续上次的阅读"),
                QStringLiteral("分析一下我的学习情况")};
    }
    return {QStringLiteral("今天怎么样？"), QStringLiteral("帮我总结最近笔记"), QStringLiteral("继续上次的阅读"),
            QStringLiteral("随便聊聊")};
}

// Creates the widgets once and leaves most texts empty for retranslate. Later builds change these
// widgets in place; only bubbles and chips are made anew.
void MippoChatScreen::build() {
    auto *bar = new QWidget(this);
    bar->setFixedHeight(64);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(_presentation == Presentation::pushed ? 4 : 16, 0, 8, 0);
    barLayout->setSpacing(10);
    // Only a pushed screen has something to go back to. Otherwise no button is made, which is why
    // retranslate tests _back before it uses it.
    if (_presentation == Presentation::pushed) {
        _back = new IconButton(QStringLiteral("arrow_back"), QString(), bar);
        connect(_back, &QAbstractButton::clicked, this, [this] { Navigator::of(this).pop(this); });
        barLayout->addWidget(_back);
    }
    barLayout->addWidget(new TitleMark(bar));
    auto *names = new QVBoxLayout();
    names->setSpacing(2);
    _name = new TextLabel(TextRole::titleMedium, ColorRole::appBarForeground, bar);
    _name->setStyleTweak({std::nullopt, 700, false});
    _persona = new PersonaTag(bar);
    names->addStretch(1);
    names->addWidget(_name);
    names->addWidget(_persona, 0, Qt::AlignLeft);
    names->addStretch(1);
    barLayout->addLayout(names);
    barLayout->addStretch(1);
    _info = new IconButton(QStringLiteral("info"), QString(), bar);
    _clear = new IconButton(QStringLiteral("delete_sweep"), QString(), bar);
    barLayout->addWidget(_info);
    barLayout->addWidget(_clear);
    connect(_info, &QAbstractButton::clicked, this, &MippoChatScreen::showInfoSheet);
    connect(_clear, &QAbstractButton::clicked, this, [this] { detach(confirmClearConversation()); });

    _body = new QStackedWidget(this);
    auto *loading = new QWidget(_body);
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new BusyIndicator(36, loading), 0, Qt::AlignCenter);
    auto *failed = new QWidget(_body);
    _failure = new TextLabel(TextRole::bodyLarge, ColorRole::onSurfaceVariant, failed);
    _failure->setWordWrap(true);
    _failure->setAlignment(Qt::AlignCenter);
    auto *failedLayout = new QVBoxLayout(failed);
    failedLayout->setContentsMargins(24, 24, 24, 24);
    failedLayout->addWidget(_failure, 0, Qt::AlignCenter);

    auto *present = new QWidget(_body);
    _loadEarlier = new KitButton(KitButton::Kind::text, QString(), present);
    connect(_loadEarlier, &QAbstractButton::clicked, this, [this] { _conversation.loadMoreMessages(); });
    _list = new QScrollArea(present);
    _list->setFrameShape(QFrame::NoFrame);
    // The scroll area leaves the content's size alone; relayoutList sets it from the height the
    // bubbles need at the viewport's width.
    _list->setWidgetResizable(false);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->viewport()->setAutoFillBackground(false);
    // Tab reaches the list, whose arrow and page keys scroll it; a ring shows it has the focus.
    _list->setFocusPolicy(Qt::StrongFocus);
    new ListFocusRing(_list);
    _listContent = new QWidget();
    _listContent->setAutoFillBackground(false);
    _listLayout = new QVBoxLayout(_listContent);
    _listLayout->setSpacing(16);
    _listLayout->setContentsMargins(kSideMargin, 16, kSideMargin, 16);
    // This stretch stays the last item: bubbles are inserted before it, so a short conversation
    // stands at the top and the spare height falls below it.
    _listLayout->addStretch(1);
    // The content was made without a parent; the scroll area owns it from here on.
    _list->setWidget(_listContent);
    // The viewport reports its resizes and paints, the content its layout requests. eventFilter
    // needs both to keep the height right and to end the hold at the end.
    _list->viewport()->installEventFilter(this);
    _listContent->installEventFilter(this);
    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &MippoChatScreen::onScroll);
    // The user's own scrolling (wheel, keys, dragging) ends any hold at the end.
    connect(_list->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { _jumpPending = false; });
    // A list that grows while it is being brought to its end goes on to the new end.
    connect(_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (_jumpPending) {
            _list->verticalScrollBar()->setValue(maximum);
        } else if (_scrollAnimation) {
            // The running animation keeps its start and its duration and only gets a new target,
            // so it does not stop short at the old end.
            _scrollAnimation->setEndValue(maximum);
        }
    });

    // The starters stand in a box whose margins put them in the messages' column (the row keeps
    // kSideMargin inside itself).
    _startersBox = new QWidget(present);
    auto *startersLayout = new QHBoxLayout(_startersBox);
    startersLayout->setContentsMargins(0, 0, 0, 0);
    _starters = new ChipRow(_startersBox);
    _starters->setToggleThreshold(1000);
    startersLayout->addWidget(_starters);
    _startersBox->hide();

    auto *inputBar = new QWidget(present);
    _input = new TextArea(1, 4, inputBar);
    // The filter sees Return before the editor does, so it can send the text instead of letting a
    // line break in.
    _input->editor()->installEventFilter(this);
    _send = new SendButton(inputBar);
    connect(_send, &QAbstractButton::clicked, this, [this] { detach(submitInput()); });
    _inputLayout = new QHBoxLayout(inputBar);
    auto *inputLayout = _inputLayout;
    inputLayout->setContentsMargins(kSideMargin, 8, kSideMargin, 12);
    inputLayout->setSpacing(8);
    inputLayout->addWidget(_input, 1);
    inputLayout->addWidget(_send, 0, Qt::AlignBottom);

    auto *presentLayout = new QVBoxLayout(present);
    presentLayout->setContentsMargins(0, 0, 0, 0);
    presentLayout->setSpacing(0);
    presentLayout->addWidget(_loadEarlier, 0, Qt::AlignHCenter);
    presentLayout->addWidget(_list, 1);
    presentLayout->addWidget(_startersBox);
    presentLayout->addWidget(inputBar);

    // The order is what render counts on when it picks a page by index: 0 is loading, 1 failed, 2
    // the conversation.
    _body->addWidget(loading);
    _body->addWidget(failed);
    _body->addWidget(present);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(_body, 1);
}

// Sets the texts that depend on the language. It runs at the end of construction and again at each
// language change, so a new fixed label belongs here and not in build.
void MippoChatScreen::retranslate() {
    const AppLocalizations &l = AppLocalizations::of(this);
    _name->setText(l.text(texts::assistantName));
    _info->setLabel(l.text(texts::assistantName));
    _clear->setLabel(l.text(QStringLiteral("清空对话"), QStringLiteral("Clear conversation")));
    if (_back) {
        _back->setLabel(l.text(texts::readerBack));
    }
    _loadEarlier->setText(l.text(QStringLiteral("加载更早的消息"), QStringLiteral("Load earlier messages")));
    // The new label may need another width, so the layout is asked to measure the button again.
    _loadEarlier->updateGeometry();
    _input->setPlaceholderText(l.text(QStringLiteral("问小渡..."), QStringLiteral("Ask Mippo...")));
    _input->editor()->setAccessibleName(l.text(QStringLiteral("问小渡..."), QStringLiteral("Ask Mippo...")));
    _send->setAccessibleName(l.text(QStringLiteral("发送"), QStringLiteral("Send")));
    _list->setAccessibleName(l.text(QStringLiteral("对话消息"), QStringLiteral("Conversation messages")));
    _send->setToolTip(_send->accessibleName());
    renderPersona();
    // The failure text is put together in render from a translated line and the error, so running
    // it again is what translates it.
    if (_conversation.state().status == AssistantControllerState::Status::failed) {
        render();
    }
}

// While no persona is set, the default one's name stands in the tag. The starter chips do not
// depend on this: they follow the persona id in the conversation's state.
void MippoChatScreen::renderPersona() {
    const MippoPersonaState &state = _container.read(mippoPersonaProvider).state();
    const MippoPersonaProfile &persona =
        state.persona ? *state.persona : MippoPersonaCatalog::defaultPersona();
    _persona->setText(persona.name);
}

// Brings the page in step with the notifier's state. Loading and failure return without touching
// the bubbles, so a conversation that comes back afterwards can reuse the ones already there.
void MippoChatScreen::render() {
    const AssistantControllerState &state = _conversation.state();
    switch (state.status) {
    case AssistantControllerState::Status::loading:
        _body->setCurrentIndex(0);
        return;
    case AssistantControllerState::Status::failed: {
        const AppLocalizations &l = AppLocalizations::of(this);
        _failure->setText(l.text(QStringLiteral("对话暂时不可用"), QStringLiteral("Chat is temporarily unavailable")) +
                          QLatin1Char('\n') + state.error);
        _body->setCurrentIndex(1);
        return;
    }
    case AssistantControllerState::Status::value:
        _body->setCurrentIndex(2);
        renderConversation(state.value);
        return;
    }
}

void MippoChatScreen::renderConversation(const AssistantHomeState &state) {
    // Stays true until this function is left, whichever way, and then gets its former value back.
    // onScroll reads it to tell moves made by the build from the user's scrolling.
    const QScopedValueRollback<bool> rendering(_rendering, true);
    // Where the list was last scrolled to, not where heights changed under it since have left it.
    const bool hasLayout = _listContent->height() > 0 && !_bubbles.isEmpty();
    // Taken before the bubbles change, because new content moves the end away. A list with no
    // height or no bubbles counts as being at its end, so its first content scrolls there.
    const bool nearBottom = !hasLayout || _followsEnd;
    const std::vector<AssistantMessage> visible = state.visibleMessages();
    // The bubbles' handlers pass on this copy, so a tapped action works with the state that was on
    // screen at the tap.
    _shown = state;
    // Offered while messages are held back: with 20 visible of 50 the button shows, with 50 of 50
    // it goes.
    _loadEarlier->setVisible(state.visibleCount < int(state.messages.size()));
    syncBubbles(visible);
    // The reply being produced shows that it is awaited, in its own bubble.
    for (MippoMessageBubble *bubble : _bubbles) {
        // Set on each bubble, not just the last, so that one which was waiting and is no longer
        // last loses the mark.
        bubble->setWaiting(state.isSending && bubble == _bubbles.back());
    }
    renderStarters(state, visible);
    _input->setEnabled(!state.isSending);
    _send->setEnabled(!state.isSending);
    // The content must have its new height before the scroll below, which reads the scroll bar's
    // maximum as the end.
    relayoutList();
    switch (ChatScrollPolicy::syncWithLatestMessage(_scroll, visible, state.isSending, nearBottom)) {
    case ChatScrollPolicy::Scroll::none:
        break;
    case ChatScrollPolicy::Scroll::jump:
        scrollToEnd(false, 0);
        break;
    case ChatScrollPolicy::Scroll::animate:
        scrollToEnd(true, motion::kChatFollowMs);
        break;
    }
}

// Makes a bubble inside the list content and connects its taps, but leaves adding it to the layout
// and to _bubbles to syncBubbles, which knows its place.
MippoMessageBubble *MippoChatScreen::makeBubble(const AssistantMessage &message) {
    const QString key = ChatScrollPolicy::messageKeyFor(message);
    // Messages of any role but the user's can be read aloud.
    const bool canSpeak = message.role != QLatin1String("user");
    auto *bubble = new MippoMessageBubble(message, _speakingMessageKey == key, canSpeak,
                                          _container.read(urlOpenerProvider), _listContent);
    connect(bubble, &MippoMessageBubble::actionTapped, this,
            [this](const AssistantAction &action) { detach(handleAction(action, _shown)); });
    connect(bubble, &MippoMessageBubble::operationTapped, this,
            [this](const AssistantProposedOperation &operation) { detach(handleOperation(operation, _shown)); });
    // The message is read from the bubble at the tap and not captured here, because syncBubbles
    // may give a kept bubble a new one, such as a reply that has grown.
    QPointer<MippoMessageBubble> guard(bubble);
    connect(bubble, &MippoMessageBubble::speakTapped, this, [this, guard] {
        if (guard) {
            detach(toggleSpeakMessage(guard->message()));
        }
    });
    return bubble;
}

// Afterwards _bubbles[i] shows visible[i], and the layout holds the same bubbles in the same
// order, followed by the stretch. Bubbles that line up are kept as widgets, which spares building
// them again.
void MippoChatScreen::syncBubbles(const std::vector<AssistantMessage> &visible) {
    std::vector<ChatScrollPolicy::BubbleIdentity> shown;
    shown.reserve(_bubbles.size());
    for (const MippoMessageBubble *bubble : _bubbles) {
        shown.push_back(ChatScrollPolicy::identityOf(bubble->message()));
    }
    ChatScrollPolicy::BubblePlan plan = ChatScrollPolicy::planBubbles(shown, visible);
    if (plan.rebuild) {
        // A rebuild is put as removing all and appending all, so the loops below need no case of
        // their own for it.
        plan = {.removeBack = int(_bubbles.size()), .append = int(visible.size())};
    }
    for (int i = 0; i < plan.removeFront; ++i) {
        // Deleting a widget also takes it out of its layout, so the list and the layout stay in
        // step.
        delete _bubbles.takeFirst();
    }
    for (int i = 0; i < plan.removeBack; ++i) {
        delete _bubbles.takeLast();
    }
    // Goes backwards because each bubble is inserted at the front: with prepend 2, visible[1] goes
    // in first and visible[0] then lands before it.
    for (int i = plan.prepend - 1; i >= 0; --i) {
        MippoMessageBubble *bubble = makeBubble(visible[size_t(i)]);
        _listLayout->insertWidget(0, bubble);
        _bubbles.prepend(bubble);
    }
    // The bubbles kept: only those whose message or reading mark changed are touched.
    for (int i = plan.prepend; i < int(_bubbles.size()); ++i) {
        MippoMessageBubble *bubble = _bubbles[i];
        const AssistantMessage &message = visible[size_t(i)];
        const bool speaking = _speakingMessageKey == ChatScrollPolicy::messageKeyFor(message);
        // Both are compared because the reading mark can change while the message stays the same,
        // and setting an equal message again would be needless work.
        if (!(bubble->message() == message) || bubble->isSpeaking() != speaking) {
            bubble->setMessage(message, speaking);
        }
    }
    // The appended messages are the last ones of visible: with 10 visible and append 2 the loop
    // starts at 8.
    for (size_t i = visible.size() - size_t(plan.append); i < visible.size(); ++i) {
        MippoMessageBubble *bubble = makeBubble(visible[i]);
        // The number of bubbles so far is the index just before the stretch.
        _listLayout->insertWidget(_bubbles.size(), bubble);
        _bubbles.append(bubble);
        // A child added to a visible parent starts out hidden, and the layout leaves hidden
        // widgets out of its height. Without this, relayoutList would measure too little; the
        // prepended bubbles are shown below for the same reason.
        bubble->show();
    }
    for (int i = 0; i < plan.prepend; ++i) {
        _bubbles[i]->show();
    }
}

// The starters are offered until a message of the user is among the visible ones.
void MippoChatScreen::renderStarters(const AssistantHomeState &state, const std::vector<AssistantMessage> &visible) {
    const bool asked = std::any_of(visible.begin(), visible.end(),
                                   [](const AssistantMessage &m) { return m.role == QLatin1String("user"); });
    _startersBox->setVisible(!asked);
    _starters->setVisible(!asked);
    const QString persona = state.context.personaId.value_or(QString());
    // The chips are remade when the persona changes, not at each build. The test for an empty row
    // lets the first one be made even if the persona equals the remembered one.
    if (asked || (persona == _starterPersona && !_starters->chips().isEmpty())) {
        return;
    }
    _starterPersona = persona;
    QList<Chip *> chips;
    for (const QString &prompt : chipsForPersona(persona)) {
        auto *chip = new Chip(prompt);
        chip->setFocusPolicy(Qt::StrongFocus);
        connect(chip, &QAbstractButton::clicked, this, [this, prompt] { detach(sendStarter(prompt)); });
        chips << chip;
    }
    _starters->setChips(chips);
}

// Gives the content its width and height by hand and centres the column. It runs in each build of
// the conversation, when the viewport is resized and when a bubble asks for a new layout.
void MippoChatScreen::relayoutList() {
    const int viewportWidth = _list->viewport()->width();
    // A viewport 1200 wide gives (1200 - 860) / 2 = 170 on each side; one 600 wide gives a
    // negative half, so the minimum of 16 holds.
    const int side = std::max(kSideMargin, (viewportWidth - kMaxColumnWidth) / 2);
    const QMargins margins = _listLayout->contentsMargins();
    // New margins make the layout post a request that leads back here through eventFilter, so they
    // are set only when they differ.
    if (margins.left() != side) {
        // The starters and the input bar stand in the same column as the messages.
        _listLayout->setContentsMargins(side, margins.top(), side, margins.bottom());
        // The row adds its own 16 inside, so a side of 170 leaves 154 for the box and the chips
        // start level with the bubbles.
        _startersBox->layout()->setContentsMargins(side - kSideMargin, 0, side - kSideMargin, 0);
        const QMargins input = _inputLayout->contentsMargins();
        _inputLayout->setContentsMargins(side, input.top(), side, input.bottom());
    }
    // At least as tall as the viewport, so that the stretch can take up the space below a short
    // conversation.
    const int height = std::max(_listLayout->heightForWidth(viewportWidth), _list->viewport()->height());
    if (_listContent->size() != QSize(viewportWidth, height)) {
        _listContent->resize(viewportWidth, height);
    }
}

// Goes to the end at once and holds there, or glides there over the given time, and from then on
// the list follows its end. The duration has no effect on a jump.
void MippoChatScreen::scrollToEnd(bool animated, int durationMs) {
    QScrollBar *bar = _list->verticalScrollBar();
    if (_scrollAnimation) {
        // The former animation is dropped first, so that two of them do not pull at the scroll bar
        // together.
        _scrollAnimation->stop();
        _scrollAnimation->deleteLater();
        _scrollAnimation = nullptr;
    }
    // Set here because onScroll leaves the flag alone while a jump is held or an animation runs.
    _followsEnd = true;
    if (!animated) {
        // Held at the end until the list has been drawn: the first layouts may still change its height.
        _jumpPending = true;
        // setValue calls onScroll before it returns, so the hold has to be set by then, or the
        // move would pass for the user's scrolling.
        bar->setValue(bar->maximum());
        return;
    }
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(bar->value());
    animation->setEndValue(bar->maximum());
    animation->setDuration(durationMs);
    animation->setEasingCurve(motion::standardDecelerate());
    QPointer<QScrollBar> target(bar);
    connect(animation, &QVariantAnimation::valueChanged, this, [target](const QVariant &value) {
        if (target) {
            target->setValue(value.toInt());
        }
    });
    connect(animation, &QAbstractAnimation::finished, this, [this, animation] {
        // A later scrollToEnd may have put another animation in the member; that one must not be
        // cleared.
        if (_scrollAnimation == animation) {
            _scrollAnimation = nullptr;
        }
        animation->deleteLater();
    });
    // Stored before the start, because starting may already move the bar and onScroll has to find
    // the animation running.
    _scrollAnimation = animation;
    animation->start();
}

// Runs for each change of the offset, whoever made it. It settles two separate things: whether the
// list goes on following its end, and whether older messages are due.
void MippoChatScreen::onScroll(int value) {
    // Offsets set while the screen is not shown (its first layouts) are nobody's scrolling.
    if (!isVisible()) {
        return;
    }
    QScrollBar *bar = _list->verticalScrollBar();
    // The user's scrolling decides whether the list follows its end; the screen's own moves (a
    // build, the hold at the end, the scroll to it) do not.
    if (!_rendering && !_jumpPending && !_scrollAnimation) {
        // With a maximum of 2000, scrolling up to 1900 stops the following, and coming back to
        // 1920 or further starts it again.
        _followsEnd = ChatScrollPolicy::isNearBottom(value, bar->maximum());
    }
    // The zone at the top counts for the screen's own moves too, so a conversation too short to
    // scroll also asks for older messages.
    if (!_conversation.state().hasValue() || !ChatScrollPolicy::shouldLoadMore(value, bar->minimum())) {
        return;
    }
    if (!_rendering) {
        _conversation.loadMoreMessages();
        return;
    }
    // An offset moved by this build itself: the older messages come after it.
    QPointer<MippoChatScreen> self(this);
    // Queued because loading changes the notifier's state, which could start another build while
    // this one is still in the middle of its bubbles.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) {
                self->_conversation.loadMoreMessages();
            }
        },
        Qt::QueuedConnection);
}

// Tells the conversation about a change of session. The auth notifier may report other changes as
// well; those leave the key as it was and end at the comparison.
void MippoChatScreen::followSession() {
    const std::optional<QString> key = sessionKeyOf(_auth.state());
    if (key == _lastAuthKey) {
        return;
    }
    _lastAuthKey = key;
    QPointer<MippoChatScreen> self(this);
    // Queued so that the conversation reacts after the auth signal, or the constructor that also
    // calls this, has finished.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) {
                detach(self->_conversation.handleAuthSessionChanged());
            }
        },
        Qt::QueuedConnection);
}

// Logs the prompt, sends it and answers true once sendMessage has returned. An exception from it
// goes on to the caller instead of becoming false. The text is taken by value because it has to
// last through the wait.
QCoro::Task<bool> MippoChatScreen::sendPrompt(QString text) {
    QPointer<MippoChatScreen> self(this);
    Json metadata = Json::object();
    metadata["prompt"] = json::str(text);
    metadata["source"] = "chat_home";
    _container.read(assistantEventLoggerProvider).log(QStringLiteral("assistant.prompt_used"), metadata);
    AssistantNotifier &conversation = _conversation;
    // Nothing of the screen is used after this wait, so the coroutine can end properly when the
    // screen has been closed meanwhile.
    co_await conversation.sendMessage(text);
    co_return true;
}

// Leaves the input box as it is, so a text begun there survives a tap on a starter.
QCoro::Task<> MippoChatScreen::sendStarter(QString prompt) {
    co_await sendPrompt(std::move(prompt));
}

// Sends the trimmed text; one of nothing but spaces does nothing and stays in the box. The box is
// emptied after sending has finished, so a failure that throws leaves what was typed.
QCoro::Task<> MippoChatScreen::submitInput() {
    QPointer<MippoChatScreen> self(this);
    const QString text = trimUnicode(_input->text());
    if (text.isEmpty()) {
        co_return;
    }
    const bool sent = co_await sendPrompt(text);
    // The members below may be used only if the screen outlived the wait.
    if (!self || !sent) {
        co_return;
    }
    _input->setText(QString());
    scrollToEnd(true, motion::kChatSubmitScrollMs);
}

// Takes copies, since the bubble that was tapped may be deleted while this waits. The tap is
// logged before its type is looked at, so a type with no branch here is logged and then has no
// other effect.
QCoro::Task<> MippoChatScreen::handleAction(AssistantAction action, AssistantHomeState state) {
    QPointer<MippoChatScreen> self(this);
    Json metadata = Json::object();
    metadata["action_type"] = json::str(action.type);
    metadata["label"] = json::str(action.label);
    // Without a current book the event is logged with no book id.
    const std::optional<int64_t> bookId = state.payload.currentBook ? state.payload.currentBook->bookId : std::nullopt;
    _container.read(assistantEventLoggerProvider).log(QStringLiteral("assistant.action_tapped"), metadata, bookId);
    if (action.type == QLatin1String("open_book")) {
        const auto id = action.payload.find("book_id");
        // A missing id, or one that is not a number, ends the tap quietly.
        if (id == action.payload.end() || !id->is_number()) {
            co_return;
        }
        // The id is read as a double and cut to an integer, so 12 and 12.0 name the same book. The
        // store may have no such book, and then nothing opens.
        const std::optional<Book> book =
            _container.read(dataRepositoryProvider).getBookById(int64_t(id->get<double>()));
        if (book && self) {
            co_await ReaderRouter::openBook(this, _container, *book, std::nullopt, std::nullopt);
        }
    } else if (action.type == QLatin1String("review_notes")) {
        co_await sendPrompt(QStringLiteral("总结我最近的笔记"));
    } else if (action.type == QLatin1String("prefill_prompt")) {
        const auto prompt = action.payload.find("prompt");
        // A prompt that is missing, not a string or empty is passed over. Any other is sent right
        // away and not put in the input box.
        if (prompt != action.payload.end() && prompt->is_string() && !prompt->get<std::string>().empty()) {
            co_await sendPrompt(QString::fromStdString(prompt->get<std::string>()));
        }
    }
}

// Runs the operation over this screen. A success becomes a message of the assistant in the
// conversation; a failure shows in the snack bar and leaves the conversation unchanged.
QCoro::Task<> MippoChatScreen::handleOperation(AssistantProposedOperation operation, AssistantHomeState state) {
    QPointer<MippoChatScreen> self(this);
    const AssistantActionExecutionResult result =
        co_await ChatOperationHost::run(this, _container, std::move(operation), std::move(state));
    if (!self) {
        co_return;
    }
    if (result.success) {
        _conversation.appendAssistantMessage(result.message);
    } else {
        SnackBar::post(this, result.message);
    }
}

// A tap on the message being read stops it; a tap on another stops the former and starts the new
// one. render runs after each change of the key so that the bubbles show the right mark.
QCoro::Task<> MippoChatScreen::toggleSpeakMessage(AssistantMessage message) {
    QPointer<MippoChatScreen> self(this);
    const QString key = ChatScrollPolicy::messageKeyFor(message);
    // Both must hold: a key left over from speech that has already ended starts the reading again
    // instead of stopping it.
    if (key == _speakingMessageKey && _tts.isSpeaking()) {
        _tts.stop();
        _speakingMessageKey.reset();
        render();
        co_return;
    }
    if (_tts.isSpeaking()) {
        _tts.stop();
    }
    // The mark is set before the wait so that the bubble shows it while the speech runs.
    _speakingMessageKey = key;
    render();
    TtsService &tts = _tts;
    co_await tts.speak(message.content);
    // If B is tapped while A is read, the key is B's by the time A's wait ends. The comparison
    // fails and B keeps its mark.
    if (self && _speakingMessageKey == key) {
        _speakingMessageKey.reset();
        render();
    }
}

QCoro::Task<> MippoChatScreen::confirmClearConversation() {
    QPointer<MippoChatScreen> self(this);
    const AppLocalizations &l = AppLocalizations::of(this);
    // Named first: GCC 12 mishandles braced lists inside a co_await.
    const QList<DialogAction> actions{{l.text(texts::cancel)},
                                      {l.text(texts::confirm), true}};
    const int answer = co_await Dialog::show(
        this, l.text(QStringLiteral("清空对话"), QStringLiteral("Clear conversation")),
        l.text(QStringLiteral("清空后将从新的开场语重新开始，无法恢复。"),
               QStringLiteral("This will restart the conversation from the opening message and cannot be undone.")),
        actions);
    // 1 is the position of the confirming action; any other answer keeps the conversation.
    if (self && answer == 1) {
        _conversation.clearConversation();
    }
}

void MippoChatScreen::showInfoSheet() {
    detach(MippoInfoSheets::_showInfoSheet(this, _container));
}

void MippoChatScreen::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), AppScope::themeOf(this).pageBackground);
}

void MippoChatScreen::keyPressEvent(QKeyEvent *event) {
    // Only a pushed screen closes on Escape. Otherwise the key goes to the base class, which
    // passes it on to the parent.
    if (_presentation == Presentation::pushed && event->key() == Qt::Key_Escape) {
        Navigator::of(this).pop(this);
        return;
    }
    QWidget::keyPressEvent(event);
}

// Watches the input's editor, the list's viewport and its content. Only a Return that sends is
// kept from its receiver; the other events go on after being looked at.
bool MippoChatScreen::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _input->editor() && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Return and the keypad's Enter send the text; with Shift held the key reaches the editor
        // and breaks the line.
        if (enter && !(key->modifiers() & Qt::ShiftModifier)) {
            detach(submitInput());
            return true;
        }
    } else if (watched == _list->viewport() && event->type() == QEvent::Paint) {
        // The list is being drawn, so its first layouts are done and the hold ends. From here on
        // growth no longer pulls it down unless a build scrolls it.
        _jumpPending = false;
    } else if ((watched == _list->viewport() && event->type() == QEvent::Resize) ||
               (watched == _listContent && event->type() == QEvent::LayoutRequest)) {
        // A bubble that changes height makes its layout post a request to the content. Nothing
        // else resizes the content, so without this it would keep its old height.
        relayoutList();
    }
    return QWidget::eventFilter(watched, event);
}

void MippoChatScreen::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

} // namespace pagora
