/*
 * Forwards a reader's questions to the shared conversation and pushes the chat on the navigator
 * found from the anchor, where a slide animation moves it into view. The installation step creates
 * the confirmer for tool calls before it registers the reader assistant, and both use the same
 * container.
 */
#include "screens/home/mippo_reader_assistant.h"

#include "screens/home/mippo_chat_screen.h"
#include "screens/home/tool_confirmation_presenter.h"
#include "theme/motion.h"
#include "widgets/navigator.h"
#include "providers/assistant_providers.h"

#include <QPointer>
#include <QVariantAnimation>

namespace pagora {

QCoro::Task<> MippoReaderAssistant::sendQuestion(QString question, QList<AssistantImageInput> imageInputs) {
    std::vector<AssistantImageInput> images(imageInputs.begin(), imageInputs.end());
    AssistantNotifier &conversation = _container.read(assistantControllerProvider);
    co_await conversation.sendMessage(std::move(question), std::move(images));
}

QCoro::Task<> MippoReaderAssistant::openChat(QWidget *anchor) {
    if (!anchor) {
        co_return;
    }
    auto *screen = new MippoChatScreen(_container, MippoChatScreen::Presentation::pushed);
    Navigator &navigator = Navigator::of(anchor);
    QCoro::Task<QVariant> closed = navigator.push(screen);
    // Slides up from the bottom edge into place.
    auto *slide = new QVariantAnimation(screen);
    // The value is the screen's y position: a screen 600 pixels high starts at 600, a full height
    // down, and ends at 0.
    slide->setStartValue(screen->height());
    slide->setEndValue(0);
    slide->setDuration(motion::kPageTransitionMs);
    slide->setEasingCurve(motion::emphasizedDecelerate());
    QPointer<MippoChatScreen> guard(screen);
    QObject::connect(slide, &QVariantAnimation::valueChanged, screen, [guard](const QVariant &value) {
        if (guard) {
            guard->move(0, value.toInt());
        }
    });
    slide->start(QAbstractAnimation::DeleteWhenStopped);
    // Waits for the task of the push, not for the slide.
    co_await std::move(closed);
}

void installAssistantScreens(QWidget *root, ProviderContainer &container) {
    // Owned by root through QObject parentage, so no pointer is kept.
    new ToolConfirmationPresenter(root, container, container.read(assistantControllerProvider));
    container.read(readerAssistantRegistryProvider)
        .registerAssistant(std::make_shared<MippoReaderAssistant>(container));
}

} // namespace pagora
