// Test entry point: a QApplication on the offscreen platform and a fresh temporary directory for
// the whole run, so that no test touches the user's files.
#include "support/temp_dir.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    pagora::test::isolateProcessDirectories();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Pagora"));
    QApplication::setApplicationName(QStringLiteral("pagora-tests"));
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The last test may leave work queued behind it (a zero-length timer a detached task waits on, a
    // deleteLater): run it once, so that what it holds is freed before the process ends and the leak
    // checker of the sanitized build does not report it.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
