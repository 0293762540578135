/*
 * Opens dialogs, sheets and snack bars over a screen and checks the answer each one gives its
 * caller. A show call returns a coroutine task; the fixture's start runs it and keeps its result
 * in a shared slot, so the test can click, press keys or destroy the window while the overlay is
 * up, then wait for the slot to fill. Every way of ending an overlay must fill it, even the loss
 * of the window. The last test goes through the share service over a main window in each mix of
 * theme and language.
 */
#include "l10n/app_localizations.h"
#include "support/await.h"
#include "support/review_shot.h"
#include "theme/app_scope.h"
#include "theme/system_appearance.h"
#include "widgets/kit_button.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/share_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/text_label.h"

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantAnimation>
#include <gtest/gtest.h>

using namespace pagora;

namespace {

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        SystemAppearance::setOverrides(false, false);
        scope = std::make_unique<AppScope>();
        screen = new QWidget(scope.get());
        scope->resize(600, 900);
        // The screen ends 80 pixels above the bottom of the scope, so a check can tell an overlay
        // placed against the screen from one placed against the whole view.
        screen->setGeometry(0, 0, 600, 820);
        scope->show();
    }
    void TearDown() override {
        scope.reset();
        SystemAppearance::setOverrides(std::nullopt, std::nullopt);
    }

    // Takes the last match, so a newly opened overlay is found even if an earlier one that has
    // already answered is still a child of scope.
    template <class T> T *shown() const {
        const auto all = scope->findChildren<T *>();
        return all.isEmpty() ? nullptr : all.last();
    }

    // Starts a task and keeps its answer once it ends.
    template <class T> std::shared_ptr<std::optional<T>> start(QCoro::Task<T> task) {
        auto answer = std::make_shared<std::optional<T>>();
        // The lambda captures nothing on purpose. Its parameters are moved into the coroutine's
        // frame, while captures would be lost with the temporary lambda as soon as the coroutine
        // first suspends. The shared pointer lets the coroutine and the test each hold the answer.
        [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<> {
            *out = co_await std::move(t);
        }(std::move(task), answer);
        return answer;
    }

    // Held by pointer so that a test can destroy the whole view halfway through.
    std::unique_ptr<AppScope> scope;
    QWidget *screen = nullptr;
};

} // namespace

TEST_F(OverlayTest, DialogAnswersWithTheChosenActionOrMinusOne) {
    auto answer = start(Dialog::show(screen, "删除这本书？", "删除后无法恢复。", {{"取消"}, {"删除", true}}));
    Dialog *dialog = shown<Dialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->parentWidget(), scope.get()); // over the whole application view
    const auto buttons = dialog->findChildren<KitButton *>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(dialog->accessibleName(), QStringLiteral("删除这本书？"));
    // The answer is the index in the action list, so the second action gives 1.
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(*answer, 1);

    auto dismissed = start(Dialog::show(screen, "标题", "内容", {{"好"}}));
    QTest::keyClick(shown<Dialog>(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return dismissed->has_value(); }));
    EXPECT_EQ(*dismissed, -1);
}

TEST_F(OverlayTest, BottomSheetAnswersWithWhatItsContentGivesAndScrimTapDismisses) {
    auto *content = new TextLabel(TextRole::bodyMedium, ColorRole::onSurface);
    content->setText("选择标签");
    auto answer = start(BottomSheet::show(screen, content));
    BottomSheet *sheet = BottomSheet::of(content);
    ASSERT_TRUE(sheet);
    const QRect panel = sheet->panel()->geometry();
    // QRect's bottom is its last row, not one past it: a panel resting on the edge of a 900 pixel
    // sheet ends at row 899.
    EXPECT_EQ(panel.bottom(), sheet->height() - 1); // rests on the bottom edge
    EXPECT_LE(panel.width(), BottomSheet::kMaxWidth);
    sheet->finish(QStringLiteral("tag-1"));
    // The first answer stands, and a later finish has no effect.
    sheet->finish(QStringLiteral("ignored"));
    ASSERT_TRUE(test::waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(answer->value(), QVariant(QStringLiteral("tag-1")));

    auto dismissed = start(BottomSheet::show(screen, new QWidget));
    // The point lies near the top of the sheet, above the panel, so the click lands on the scrim.
    // A dismissed sheet answers with an invalid QVariant.
    QTest::mouseClick(shown<BottomSheet>(), Qt::LeftButton, {}, QPoint(300, 20));
    ASSERT_TRUE(test::waitUntil([&] { return dismissed->has_value(); }));
    EXPECT_FALSE(dismissed->value().isValid());
}

TEST_F(OverlayTest, AnOverlayDestroyedWithItsWindowStillAnswers) {
    auto answer = start(Dialog::show(screen, "标题", "内容", {{"好"}}));
    // The window goes while the dialog still waits. The caller must be resumed with the same -1 as
    // for a dismissal, or it would wait forever. The reset in TearDown then finds nothing left to
    // do.
    scope.reset();
    ASSERT_TRUE(test::waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(*answer, -1);
}

TEST_F(OverlayTest, SnackBarAnswersActionTimeOutOrReplacement) {
    auto first = start(SnackBar::show(screen, "已删除", "撤销", 5000));
    SnackBar *bar = SnackBar::current();
    ASSERT_TRUE(bar);
    // The screen's last row is 819, so the bar may reach down to row 804 at most.
    EXPECT_LE(bar->geometry().bottom(),
              screen->geometry().bottom() - 16 + 1); // above the screen's bottom edge
    EXPECT_EQ(bar->accessibleName(), QStringLiteral("已删除"));
    // Only one snack bar shows at a time, so this one ends the first. Being replaced and timing
    // out both answer false; only the action button gives true.
    auto second = start(SnackBar::show(screen, "已保存"));
    ASSERT_TRUE(test::waitUntil([&] { return first->has_value(); }));
    EXPECT_EQ(*first, false); // replaced

    auto withAction = start(SnackBar::show(screen, "已删除", "撤销", 5000));
    ASSERT_TRUE(test::waitUntil([&] { return second->has_value(); }));
    EXPECT_EQ(*second, false);
    QTest::mouseClick(SnackBar::current()->findChild<KitButton *>(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return withAction->has_value(); }));
    EXPECT_EQ(*withAction, true);

    auto timed = start(SnackBar::show(screen, "已复制", {}, 100));
    ASSERT_TRUE(test::waitUntil([&] { return timed->has_value(); }));
    EXPECT_EQ(*timed, false);
}

TEST_F(OverlayTest, ASnackBarStaysInSightOverAScreenPushedAfterIt) {
    auto message = start(SnackBar::show(screen, "这本书已经在书架中"));
    SnackBar *bar = SnackBar::current();
    ASSERT_TRUE(bar);
    auto *pushed = new QWidget;
    auto closed = start(Navigator::of(screen).push(pushed));
    QWidget *onTop = scope->childAt(bar->geometry().center());
    // childAt returns the deepest widget at the point, which may be a label inside the bar, so a
    // descendant counts as well.
    EXPECT_TRUE(onTop == bar || bar->isAncestorOf(onTop));
    Navigator::of(screen).pop(pushed, QVariant());
    ASSERT_TRUE(test::waitUntil([&] { return closed->has_value(); }));
    // Ending the bar by hand finishes its task before the fixture goes away.
    bar->finish(false);
    ASSERT_TRUE(test::waitUntil([&] { return message->has_value(); }));
}

namespace {

// The share service anchors its dialog at the active window, the host's main window around the
// application's views: the dialog takes their language and theme all the same.
TEST(ShareDialogLookTest, TheDialogOverTheMainWindowFollowsTheAppsLanguageAndTheme) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("poster_1.png"));
    QImage picture(120, 160, QImage::Format_ARGB32);
    picture.fill(QColor(0xF8, 0xF1, 0xDE));
    ASSERT_TRUE(picture.save(path));

    for (const bool dark : {false, true}) {
        for (const bool zh : {true, false}) {
            SCOPED_TRACE(std::string(dark ? "dark " : "light ") + (zh ? "zh" : "en"));
            QMainWindow window;
            // The window takes ownership through setCentralWidget, and both are made anew for each
            // of the four combinations.
            auto *scope = new AppScope();
            scope->setTheme(dark ? AppTheme::dark() : AppTheme::light());
            scope->setLocalizations(
                lookupAppLocalizations(QLocale(zh ? QStringLiteral("zh") : QStringLiteral("en"))));
            window.setCentralWidget(scope);
            window.resize(600, 800);
            window.show();
            QApplication::setActiveWindow(&window);

            DialogShareService service;
            // The task is kept and not awaited yet, because it ends only after the dialog closes,
            // and the test still has to inspect and close that dialog.
            QCoro::Task<> sharing = service.shareFile(path, QStringLiteral("Shared from Pagora"));
            ShareDialog *dialog = nullptr;
            ASSERT_TRUE(test::waitUntil([&] { return (dialog = ShareDialog::current()) != nullptr; }));
            EXPECT_EQ(dialog->parentWidget(), scope);
            EXPECT_EQ(AppScope::themeOf(dialog).dark, dark);
            QStringList labels;
            for (const KitButton *button : dialog->findChildren<KitButton *>()) {
                labels << button->text();
            }
            EXPECT_EQ(labels, zh ? QStringList({QStringLiteral("另存为…"), QStringLiteral("复制"),
                                                QStringLiteral("打开文件夹"), QStringLiteral("完成")})
                                 : QStringList({QStringLiteral("Save As..."), QStringLiteral("Copy"),
                                                QStringLiteral("Open Folder"), QStringLiteral("Done")}));
            EXPECT_EQ(dialog->accessibleName(), zh ? QStringLiteral("分享") : QStringLiteral("Share"));
            // Jumps a running animation to its end, so the picture shows the settled dialog.
            if (QVariantAnimation *animation = dialog->findChild<QVariantAnimation *>()) {
                animation->setCurrentTime(animation->duration());
            }
            test::reviewShot(&window, QStringLiteral("share_dialog_%1_%2")
                                          .arg(QString::fromLatin1(dark ? "dark" : "light"),
                                               QString::fromLatin1(zh ? "zh" : "en")));
            // Closing comes before the await, which would otherwise have nothing to end it. The
            // service stays alive until the task is done.
            dialog->close();
            test::await(std::move(sharing));
        }
    }
}

} // namespace
