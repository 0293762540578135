/*
 * Opens the model settings page or one of the assistant's sheets with sample content, as two
 * environment variables ask. Each variable starts its own detached coroutine, so both scenes may
 * run in one start. The settings path stores sample profiles first, because the page's cards are
 * read right after it is pushed, and then triggers the page's own buttons and signals. The sheet
 * path builds one widget from the scene's name and hands it to the bottom sheet. The container is
 * passed by pointer and must outlive both coroutines.
 */
#include "mippo_review.h"

#include "assistant/sources/mippo_model_provider.h"
#include "core/provider.h"
#include "core/task.h"
#include "screens/home/mippo_info_sheets.h"
#include "screens/settings/mippo_model_settings_screen.h"
#include "widgets/input_dialog.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/text_field.h"
#include "providers/assistant_providers.h"

#include <QPointer>
#include <QTimer>

namespace pagora {
namespace {

// The date is fixed instead of being read from the clock, so it is the same in every run.
MippoUserMemory sampleMemory() {
    MippoUserMemory memory;
    memory.learningFocusSummary =
        QStringLiteral("最近在读《瓦尔登湖》和《人类简史》，常追问概念的来龙去脉，喜欢先看例子再看定义。");
    memory.recentTopicKeywords = {QStringLiteral("简朴生活"), QStringLiteral("农业革命"),
                                  QStringLiteral("认知革命"), QStringLiteral("梭罗"),
                                  QStringLiteral("自然写作"), QStringLiteral("货币"),
                                  QStringLiteral("帝国")};
    memory.difficultyPatterns = {QStringLiteral("长句里的指代关系"), QStringLiteral("经济学术语"),
                                 QStringLiteral("历史年代的先后"), QStringLiteral("引文出处")};
    memory.updatedAt = DateTime::local(2025, 3, 7, 9, 5);
    return memory;
}

QCoro::Task<> seedProfiles(MippoModelNotifier &notifier, QString testUrl) {
    // Profiles already stored are kept and nothing is added, so a repeated run does not pile up
    // samples. A missing config counts as having no profiles.
    if (notifier.state().config && !notifier.state().config->profiles.empty()) {
        co_return;
    }
    MippoModelProfile first = MippoModelProfile::create(
        QStringLiteral("17412345678901231"), QStringLiteral("书房助手"),
        testUrl.isEmpty() ? QStringLiteral("https://models.example.com/v1") : testUrl,
        QStringLiteral("reader-chat-1"), QStringLiteral("17412345678901232"), true);
    // The saves are awaited in turn, so the second starts after the first has finished. Neither is
    // given a key.
    co_await notifier.saveProfile(first, std::nullopt);
    MippoModelProfile second =
        MippoModelProfile::create(QStringLiteral("17412345678904561"), QStringLiteral("Local model"),
                                  QStringLiteral("http://127.0.0.1:8080/v1"), QStringLiteral("local-chat-7b"),
                                  QStringLiteral("17412345678904562"), false);
    co_await notifier.saveProfile(second, std::nullopt);
}

QCoro::Task<> reviewModels(QPointer<QWidget> root, ProviderContainer *container, QString what) {
    MippoModelNotifier &notifier = container->read(mippoModelProvider);
    if (what != QLatin1String("empty")) {
        co_await seedProfiles(notifier, qEnvironmentVariable("PAGORA_REVIEW_MODEL_URL"));
    }
    // Seeding may have suspended for a while, so the root is tested again before a page is made
    // for it.
    if (!root) {
        co_return;
    }
    auto *screen = new MippoModelSettingsScreen(*container);
    QPointer<MippoModelSettingsScreen> page(screen);
    // The push is awaited in a coroutine of its own. QCoro tasks start at once, so the push has
    // begun when detach returns, and the code below can go on while the page is still open.
    detach([](QPointer<QWidget> host, QWidget *pushed) -> QCoro::Task<> {
        if (host) {
            co_await Navigator::of(host).push(pushed);
        }
    }(root, screen));
    // Driven as the user would: the add entry, and the first card's edit and test buttons.
    MippoModelProfileCard *first = page->cards().isEmpty() ? nullptr : page->cards().front();
    // Adding needs no card, while the edit and test scenes do nothing when the page lists no
    // profile.
    if (what == QLatin1String("editor-new")) {
        page->addEntry()->click();
    } else if (what == QLatin1String("editor-edit") && first) {
        emit first->editRequested();
    } else if (what == QLatin1String("test") && first) {
        // Without a reachable keyring the test asks for a key: the review answers it.
        QTimer::singleShot(300, [] {
            if (InputDialog *dialog = InputDialog::current()) {
                dialog->field()->setText(QStringLiteral("sk-review"));
                dialog->confirm();
            }
        });
        // Emitted after the timer is armed, so the answer is already pending if the test opens its
        // key dialog.
        emit first->testRequested();
    }
}

QCoro::Task<> reviewSheet(QPointer<QWidget> root, ProviderContainer *container, QString what) {
    if (!root) {
        co_return;
    }
    // The suffix chooses the content and the prefix below chooses the sheet: "memory-empty" gives
    // a MemoryDetailSheet over a default-built memory, "info" a MippoInfoSheet over the sample.
    const MippoUserMemory memory =
        what.endsWith(QLatin1String("-empty")) ? MippoUserMemory() : sampleMemory();
    MippoPersonaNotifier &personas = container->read(mippoPersonaProvider);
    QWidget *sheet = nullptr;
    std::optional<SheetHeight> height;
    if (what.startsWith(QLatin1String("info"))) {
        sheet = new MippoInfoSheet(memory, personas, root);
    } else if (what == QLatin1String("persona")) {
        sheet = new MippoPersonaSheet(personas.build().id, root);
    } else if (what.startsWith(QLatin1String("memory"))) {
        sheet = new MemoryDetailSheet(memory, root);
        height = SheetHeight{0.6, 0.4, 0.9};
    }
    // An unknown name leaves the sheet null and shows nothing. Only the memory sheet sets a
    // height; the others pass none.
    if (sheet) {
        co_await BottomSheet::show(root, sheet, height);
    }
}

} // namespace

void showReviewMippo(QWidget *root, ProviderContainer &container) {
    const QString models = qEnvironmentVariable("PAGORA_REVIEW_MODELS");
    if (!models.isEmpty()) {
        detach(reviewModels(root, &container, models));
    }
    const QString sheet = qEnvironmentVariable("PAGORA_REVIEW_MIPPO");
    if (!sheet.isEmpty()) {
        detach(reviewSheet(root, &container, sheet));
    }
}

} // namespace pagora
