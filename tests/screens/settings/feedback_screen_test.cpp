/*
 * Follows a feedback report from the typed description to the JSON that a loopback server
 * receives. The fixture points the backend address at that server through an environment variable,
 * keeps preferences and credentials in memory, and shows screens and their dialogs inside one
 * AppScope. Tests call submit(), then read the request's body and headers, the snack bar or the
 * closing dialog. A report needs a description and the device data which the screen gathers in the
 * background, so tests that send one wait for hasEnvironment() first. The log tests write to the
 * process-wide Logger before they open a screen.
 */
#include "core/json.h"
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "core/secure_store.h"
#include "core/task.h"
#include "l10n/app_localizations.h"
#include "repositories/backend_auth_store.h"
#include "screens/home/chat_operation_host.h"
#include "screens/settings/feedback_screen.h"
#include "services/auth_notifier.h"
#include "support/animation_time.h"
#include "support/await.h"
#include "support/loopback_server.h"
#include "support/review_shot.h"
#include "support/temp_dir.h"
#include "support/window_picture.h"
#include "theme/app_scope.h"
#include "theme/motion.h"
#include "theme/system_appearance.h"
#include "utils/logger.h"
#include "widgets/chip.h"
#include "widgets/icon_button.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/snack_bar.h"
#include "widgets/switch.h"
#include "widgets/text_area.h"
#include "widgets/text_label.h"

#include <QCoroTimer>
#include <QPlainTextEdit>
#include <QTest>
#include <QVariantAnimation>
#include <gtest/gtest.h>

using namespace pagora;
using test::ScriptedReply;

namespace {

class FeedbackScreenTest : public test::TempDirTest {
protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        // The logger is shared by the whole process. Without the reset, lines logged by an earlier
        // test could turn up in this one's preview.
        Logger::resetForTesting();
        // Set before the first provider is read, so that whatever takes its address from the
        // environment finds this server.
        qputenv("PAGORA_BACKEND_BASE_URL", (server.baseUrl() + QStringLiteral("/pagora/api/v1")).toUtf8());
        container.override(preferencesProvider,
                           std::shared_ptr<Preferences>(std::make_shared<MemoryPreferences>()));
        container.override(secureStoreProvider,
                           std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>()));
        // Answers the requests for which no reply has been queued, so that a test scripts only the
        // replies that differ, such as a refusal.
        server.setDefaultReply(
            ScriptedReply::text(200, R"({"issue_id":9,"issue_number":"FB-0009"})", "application/json"));
        scope.resize(600, 900);
        scope.show();
        // The auth controller begins in a loading state. Waiting here keeps that first load from
        // finishing later, over a session which a test has set by hand.
        EXPECT_TRUE(
            test::waitUntil([this] { return !container.read(authControllerProvider).state().isLoading; }));
    }
    void TearDown() override {
        // The variable belongs to the process. Left behind, it would send the next test to a
        // server that is gone.
        qunsetenv("PAGORA_BACKEND_BASE_URL");
        test::TempDirTest::TearDown();
    }
    // The caller's pointer owns the screen although the screen is given the scope. A local of the
    // test goes before the fixture's members, so the screen is gone when the scope is destroyed.
    std::unique_ptr<FeedbackScreen> open(const QString &sourcePage = QStringLiteral("settings"),
                                         const QString &category = QStringLiteral("bug")) {
        FeedbackScreenRequest args;
        args.sourcePage = sourcePage;
        args.initialCategory = category;
        auto screen = std::make_unique<FeedbackScreen>(container, std::move(args), &scope);
        screen->resize(scope.size());
        screen->show();
        return screen;
    }
    // Submits, answers the "反馈已提交" dialog and gives its message.
    QString submitAndClose(FeedbackScreen &screen) {
        QString shown;
        // The dialog of this submit: an earlier one may still be leaving.
        const auto shownDialog = [this]() -> Dialog * {
            for (Dialog *dialog : scope.findChildren<Dialog *>()) {
                if (!dialog->isFinishing()) {
                    return dialog;
                }
            }
            return nullptr;
        };
        // Runs beside submit(), because the function itself is held in await until submit() ends.
        // It looks for an open dialog every 5 ms, notes its name and finishes it with 1.
        auto answer = [&]() -> QCoro::Task<> {
            Dialog *dialog = nullptr;
            while (!(dialog = shownDialog())) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            }
            // Read before finish(), after which the dialog may go away.
            shown = dialog->accessibleName();
            dialog->finish(1);
        };
        // Started before submit(), so that somebody is already looking for the dialog when it
        // comes up.
        detach(answer());
        test::await(screen.submit());
        return shown;
    }
    // Needs at least one received request, because last() must not be called on an empty list.
    Json lastBody() const { return Json::parse(server.requests().last().body.toStdString()); }
    static QString snack() { return SnackBar::current() ? SnackBar::current()->message() : QString(); }

    // Members are destroyed in reverse order: the scope with its widgets, then the container, and
    // the server last. Nothing that may still talk to the server outlives it.
    test::LoopbackServer server;
    ProviderContainer container;
    AppScope scope;
};

TEST(FeedbackBytesTest, SizesAtTheirBounds) {
    // Covers both sides of each change of unit. 1048575 bytes are one short of a megabyte, so the
    // unit is still KB, and 1023.999 then rounds to 1024.0.
    const struct {
        int64_t bytes;
        const char *shown;
    } cases[] = {{0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}};
    for (const auto &c : cases) {
        EXPECT_EQ(FeedbackScreen::formatBytes(c.bytes), QString::fromUtf8(c.shown)) << c.bytes;
    }
}

TEST_F(FeedbackScreenTest, EmptyDescriptionsAndAnEarlySubmitAreRefusedThenTheTrimmedReportGoes) {
    // A category the screen does not know falls back to "bug", in its state as well as in the
    // chips.
    auto screen = open(QStringLiteral("assistant"), QStringLiteral("nonsense"));
    EXPECT_EQ(screen->category(), QStringLiteral("bug"));
    EXPECT_TRUE(screen->categoryChip(QStringLiteral("bug"))->isChecked());
    // Spaces and line breaks alone count as an empty description.
    screen->descriptionField()->setText(QStringLiteral("  \n "));
    test::await(screen->submit());
    EXPECT_EQ(snack(), QStringLiteral("请先描述你遇到的问题"));

    screen->descriptionField()->setText(QStringLiteral("  crash on open  "));
    test::await(screen->submit()); // the environment has not been read yet
    EXPECT_EQ(snack(), QStringLiteral("正在准备设备信息，请稍后重试"));
    // Both refusals are made on the screen itself, before anything is sent.
    EXPECT_TRUE(server.requests().isEmpty());
    // The row still shows its placeholder, which confirms that the device data had not arrived
    // when the second submit was refused. That submit therefore has to come before any wait for
    // it.
    EXPECT_EQ(screen->infoValue(2), QStringLiteral("准备中..."));

    ASSERT_TRUE(test::waitUntil([&] { return screen->hasEnvironment(); }));
    screen->setCategory(QStringLiteral("ui"));
    EXPECT_EQ(submitAndClose(*screen), QStringLiteral("反馈已提交"));
    const Json body = lastBody();
    EXPECT_EQ(body["description"], "crash on open");
    EXPECT_EQ(body["category"], "ui");
    // The sourcePage of the request that opened the screen travels as page_context.
    EXPECT_EQ(body["page_context"], "assistant");
    EXPECT_EQ(body["include_logs"], false);
    EXPECT_TRUE(body["attachments"].empty());
    // Nobody is signed in, so the report goes without an Authorization header and the account row
    // says so.
    EXPECT_TRUE(server.requests().last().header("Authorization").isEmpty());
    EXPECT_EQ(screen->infoValue(1), QStringLiteral("未登录"));
}

TEST_F(FeedbackScreenTest, AttachedLogsArriveMaskedAndOnlyWhileTheSwitchIsOn) {
    // Logged before the switch is turned on, so that the preview can pick it up. The phone number
    // must leave as 138****5678, with its first three and last four digits kept, and the token not
    // at all.
    Logger::log(QStringLiteral("call 13812345678 with Bearer abc"));
    auto screen = open();
    ASSERT_TRUE(test::waitUntil([&] { return screen->hasEnvironment(); }));
    screen->descriptionField()->setText(QStringLiteral("logs"));

    screen->setIncludeLogs(true);
    // The preview is loaded in the background. Submitting before it has arrived would race with
    // the load.
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isLoadingLogs(); }));
    ASSERT_TRUE(screen->logPreview().has_value());
    submitAndClose(*screen);
    EXPECT_EQ(lastBody()["include_logs"], true);
    // Taken from the body the server received, so the masking is checked on what was really sent
    // and not on the preview.
    const QString sent = QString::fromStdString(lastBody()["attachments"][0]["content"].get<std::string>());
    EXPECT_FALSE(sent.contains(QStringLiteral("13812345678")));
    EXPECT_FALSE(sent.contains(QStringLiteral("Bearer abc")));
    EXPECT_TRUE(sent.contains(QStringLiteral("138****5678")));

    // Off: nothing of the preview goes, though it is kept.
    screen->setIncludeLogs(false);
    submitAndClose(*screen);
    EXPECT_EQ(lastBody()["include_logs"], false);
    EXPECT_TRUE(lastBody()["attachments"].empty());
    EXPECT_TRUE(screen->logPreview().has_value());
}

TEST_F(FeedbackScreenTest, ASignedInUserSignsTheReportAndAFailureKeepsTheForm) {
    AuthSession session{QStringLiteral("tok-7"), QStringLiteral("bearer"),
                        AuthUser::fromJson(Json::parse(R"({"id":7,"phone":"13800000000"})"))};
    // The session goes into the store and into the controller's state, so that a reader of either
    // one finds the same token and user.
    test::await(container.read(backendAuthStoreProvider).saveSession(session));
    container.read(authControllerProvider).setState(AuthState{false, session});
    auto screen = open();
    ASSERT_TRUE(test::waitUntil([&] { return screen->hasEnvironment(); }));
    EXPECT_EQ(screen->contactLabel()->text(), QStringLiteral("补充联系方式（可选）"));
    EXPECT_EQ(screen->infoValue(1), QStringLiteral("13800000000"));
    screen->descriptionField()->setText(QStringLiteral("signed"));
    submitAndClose(*screen);
    // The token type is kept in lower case in the session, yet the header has to say "Bearer".
    EXPECT_EQ(server.requests().last().header("Authorization"), "Bearer tok-7");

    // Queued for a single request, ahead of the default reply. submit() is awaited directly here,
    // because a refused report brings up no dialog for submitAndClose to answer.
    server.enqueue(ScriptedReply::text(422, R"({"detail":"太频繁"})", "application/json"));
    test::await(screen->submit());
    EXPECT_EQ(snack(), QStringLiteral("提交失败：Exception: 太频繁"));
    EXPECT_FALSE(screen->isSubmitting());
    // The text stays in the field, so the user can send it again without typing it anew.
    EXPECT_EQ(screen->descriptionField()->text(), QStringLiteral("signed"));
}

// In English the page's labels use English punctuation, and the log dialog's sizes read in English.
TEST_F(FeedbackScreenTest, TheEnglishPageAndItsLogDialogReadInEnglish) {
    Logger::log(QStringLiteral("opened a book"));
    // Each theme runs with each language, which makes four rounds. Every round opens a new screen
    // after the scope has been given its theme and language.
    for (const bool dark : {false, true}) {
        for (const bool zh : {true, false}) {
            SCOPED_TRACE(std::string(dark ? "dark " : "light ") + (zh ? "zh" : "en"));
            scope.setTheme(dark ? AppTheme::dark() : AppTheme::light());
            scope.setLocalizations(
                lookupAppLocalizations(QLocale(zh ? QStringLiteral("zh") : QStringLiteral("en"))));
            auto screen = open();
            ASSERT_TRUE(test::waitUntil([&] { return screen->hasEnvironment(); }));
            screen->setIncludeLogs(true);
            ASSERT_TRUE(test::waitUntil([&] { return !screen->isLoadingLogs(); }));
            QStringList labels;
            for (const TextLabel *label : screen->findChildren<TextLabel *>()) {
                labels << label->text();
            }
            // Chinese uses the full-width colon with no space after it, English the plain colon
            // followed by one, so a colon left over from the other language fails the comparison.
            EXPECT_TRUE(labels.contains(zh ? QStringLiteral("来源页面：") : QStringLiteral("Source Page: ")))
                << labels.join(u'|').toStdString();
            test::reviewShot(&scope, QStringLiteral("feedback_%1_%2")
                                         .arg(QString::fromLatin1(dark ? "dark" : "light"),
                                              QString::fromLatin1(zh ? "zh" : "en")));

            // Detached, because the dialog has to stay open while the test looks at it; awaiting
            // the task here would leave nobody to close the dialog.
            detach(screen->showLogPreviewDialog());
            Dialog *dialog = nullptr;
            ASSERT_TRUE(test::waitUntil([&] { return (dialog = scope.findChild<Dialog *>()) != nullptr; }));
            QStringList sizes;
            for (const TextLabel *label : dialog->findChildren<TextLabel *>()) {
                if (label->text().startsWith(QStringLiteral("约 ")) ||
                    label->text().startsWith(QStringLiteral("approx. "))) {
                    sizes << label->text();
                }
            }
            ASSERT_FALSE(sizes.isEmpty());
            for (const QString &size : sizes) {
                EXPECT_TRUE(size.startsWith(zh ? QStringLiteral("约 ") : QStringLiteral("approx. ")))
                    << size.toStdString();
            }
            // Jumps to the end of the entrance animation, so that the picture shows the finished
            // dialog. With no animation running there is nothing to skip.
            if (QVariantAnimation *animation = dialog->findChild<QVariantAnimation *>()) {
                animation->setCurrentTime(animation->duration());
            }
            test::reviewShot(&scope, QStringLiteral("feedback_logs_%1_%2")
                                         .arg(QString::fromLatin1(dark ? "dark" : "light"),
                                              QString::fromLatin1(zh ? "zh" : "en")));
            dialog->finish(0);
            // Waits until the dialog is deleted and not merely closed; otherwise findChild in the
            // next round could return this one.
            ASSERT_TRUE(test::waitUntil([&] { return scope.findChild<Dialog *>() == nullptr; }));
        }
    }
}

TEST_F(FeedbackScreenTest, TheAssistantOpensThePageWithItsRequestAndWaitsUntilTheUserLeaves) {
    ChatOperationHost host(&scope, container);
    FeedbackScreenRequest request;
    request.sourcePage = QStringLiteral("assistant");
    request.initialCategory = QStringLiteral("suggestion");
    bool done = false;
    // The request is moved out in the body, so this may be called only once. The lambda has to
    // outlive the task, since its captures are reached through it.
    auto open = [&]() -> QCoro::Task<> {
        co_await host.openFeedback(std::move(request));
        done = true;
    };
    auto opened = open();
    // The task has run up to its first suspension by now, so the page is already on the navigator
    // and needs no wait.
    auto *screen = qobject_cast<FeedbackScreen *>(Navigator::of(&scope).top());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->category(), "suggestion");
    EXPECT_FALSE(done);
    screen->backButton()->click();
    test::await(std::move(opened));
    EXPECT_TRUE(done);
}

} // namespace

// The log preview dialog comes in with its text boxes: once it is up, what the window shows over each
// box is what the box paints by itself, not the page beneath the dialog.
TEST_F(FeedbackScreenTest, TheLogPreviewDialogShowsItsTextBoxesOnceItIsUp) {
    Logger::log(QStringLiteral("a line for the preview"));
    auto screen = open();
    screen->setIncludeLogs(true);
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isLoadingLogs(); }));
    ASSERT_TRUE(screen->logPreview().has_value());
    // Set before the dialog is made, so that its entrance runs under these overrides. They go back
    // to false once the last step is done and before any pixels are compared.
    SystemAppearance::setOverrides(false, true);
    detach(screen->showLogPreviewDialog());
    // Looked up without a wait: the detached task starts at once and has made the dialog by the
    // time it first suspends.
    auto *dialog = scope.findChild<Dialog *>();
    ASSERT_NE(dialog, nullptr);
    // Steps the entrance by hand through its start, middle and end, so that the outcome does not
    // hang on the clock. The events handled after each step let the window paint that state.
    for (const int ms : {0, motion::kDialogEnterMs / 2, motion::kDialogEnterMs}) {
        test::setAnimationTime(dialog, "progress", ms);
        QCoreApplication::processEvents();
    }
    SystemAppearance::setOverrides(false, false);
    ASSERT_EQ(dialog->progress(), 1.0);
    const QList<QPlainTextEdit *> boxes = dialog->findChildren<QPlainTextEdit *>();
    ASSERT_FALSE(boxes.isEmpty());
    for (const QPlainTextEdit *box : boxes) {
        // grab() has the viewport paint itself into a picture of its own. The viewport is compared
        // and not the box, because a scroll area draws its contents there.
        EXPECT_EQ(test::differingPixels(test::shownOver(box->viewport()), box->viewport()->grab().toImage()), 0);
    }
    dialog->finish(0);
}
