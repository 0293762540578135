// A restore through Settings in the whole application: bench/large_library.sh runs it on an empty
// library in the folders the environment names (HOME and the XDG folders).
//
//   BM_LargeLibraryRestore  starts the application as the host does (its root view at 1280 x 800,
//                           offscreen), lets its screens load, restores PAGORA_RESTORE_BENCH_ARCHIVE
//                           through Settings' restore entry (the file dialog answered with that path)
//                           and lets the screens and the assistant reload; reports "base_MiB" (the
//                           process's peak before the restore), "peak_MiB" (its peak after the reload)
//                           and the notes the library then holds
#include "app_main.h"
#include "bench_support.h"
#include "core/provider.h"
#include "screens/settings/settings_screen.h"
#include "support/await.h"
#include "support/fake_pickers.h"
#include "widgets/file_dialog_picker.h"
#include "widgets/pagora_pressable.h"
#include "widgets/snack_bar.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <memory>
#include <string>

using namespace pagora;

namespace {

// Runs the event loop for `ms` milliseconds: the screens' loads and reloads are queued work.
void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
}

void restoreThroughSettings(benchmark::State &state) {
    const QString archive = qEnvironmentVariable("PAGORA_RESTORE_BENCH_ARCHIVE");
    if (archive.isEmpty()) {
        state.SkipWithError("set PAGORA_RESTORE_BENCH_ARCHIVE (bench/large_library.sh does)");
        return;
    }
    ProviderContainer container;
    auto picker = std::make_shared<test::FakeFilePicker>();
    picker->answers = {{archive}};
    container.override(filePickerProvider, std::shared_ptr<FilePicker>(picker));
    std::unique_ptr<QWidget> root(test::await(bootstrapApp(&container)));
    root->resize(1280, 800);
    root->show();
    settle(3000);
    const double base = bench::statusMiB("VmHWM");
    auto *settings = root->findChild<SettingsScreen *>();
    for (auto _ : state) {
        settings->restoreEntry()->click();
        const auto shown = [] { return SnackBar::current() ? SnackBar::current()->message() : QString(); };
        test::waitUntil(
            [&] {
                return shown().startsWith(QStringLiteral("数据恢复成功")) ||
                       shown().startsWith(QStringLiteral("恢复失败"));
            },
            3'600'000);
        if (!shown().startsWith(QStringLiteral("数据恢复成功"))) {
            const std::string failure = ("the restore failed: " + shown()).toStdString();
            state.SkipWithError(failure.c_str());
            return;
        }
        settle(5000);
    }
    state.counters["base_MiB"] = base;
    state.counters["peak_MiB"] = bench::statusMiB("VmHWM");
    root.reset();
    closeLibrary(&container);
    state.counters["notes"] = bench::libraryRowCount("notes");
}

const bool registered = [] {
    benchmark::RegisterBenchmark("BM_LargeLibraryRestore", restoreThroughSettings)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
    return true;
}();

} // namespace
