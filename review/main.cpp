// The review program: the application in the host's window, started as the host starts it, then put
// into the scene the environment names and written to a picture once it has settled. One scene per
// run; scripts/screenshot.sh runs it for every picture it writes.
#include "application_names.h"
#include "book_review.h"
#include "chat_review.h"
#include "main_host_window.h"
#include "mippo_review.h"
#include "notes_review.h"
#include "remote_epub_review.h"
#include "screens/solvane_app.h"
#include "settings_review.h"
#include "shelf_review.h"
#include "utils/logger.h"
#include "widgets/pagora_application.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace {

// With PAGORA_SCREENSHOT set to a PNG path, the window takes the size PAGORA_WINDOW_SIZE ("1280x800"),
// settles (1.2 s, or PAGORA_SCREENSHOT_DELAY_MS), saves a picture of itself there and quits.
void scheduleScreenshot(QMainWindow *window) {
    const QString path = qEnvironmentVariable("PAGORA_SCREENSHOT");
    if (path.isEmpty()) {
        return;
    }
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("^(\\d{3,4})x(\\d{3,4})$"))
                                             .match(qEnvironmentVariable("PAGORA_WINDOW_SIZE"));
    QPointer<QMainWindow> target(window);
    QTimer::singleShot(0, window, [target, size] {
        if (target && size.hasMatch()) {
            target->setMinimumSize(0, 0);
            target->resize(size.captured(1).toInt(), size.captured(2).toInt());
        }
    });
    bool delayGiven = false;
    const int delayMs = qEnvironmentVariable("PAGORA_SCREENSHOT_DELAY_MS").toInt(&delayGiven);
    QTimer::singleShot(delayGiven ? delayMs : 1200, window, [target, path] {
        const bool saved = target && target->grab().save(path, "PNG");
        if (!saved) {
            pagora::Logger::log(QStringLiteral("[System][Warning] Screenshot not saved: ") + path);
        }
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

// Every scene whose variable is set (see each one's header).
void stageScenes(pagora::SolvaneApp *root) {
    pagora::ProviderContainer &container = root->container();
    pagora::openReviewBook(root, container);
    pagora::showReviewShelf(root, container);
    pagora::showReviewNotes(root, container);
    pagora::showReviewChat(root, container);
    pagora::showReviewMippo(root, container);
    pagora::showRemoteEpubReviewState(root, container);
    pagora::showSettingsReviewState(root, container, qEnvironmentVariable("PAGORA_REVIEW_SETTINGS"));
}

} // namespace

int main(int argc, char **argv) {
    pagora::PagoraApplication app(argc, argv);
    minglan::nameApplication();

    minglan::MainHostWindow window;
    window.start();
    // The start-up gives the window its root view before it returns.
    if (auto *root = qobject_cast<pagora::SolvaneApp *>(window.centralWidget())) {
        stageScenes(root);
    }
    window.show();
    scheduleScreenshot(&window);
    return pagora::PagoraApplication::run();
}
