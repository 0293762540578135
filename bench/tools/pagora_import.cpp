// Developer tool: imports one file as the app does (conversion, copy, cover) and prints the new book.
//   pagora_import FILE [FORMAT]
// FORMAT defaults to the file's extension. Files go to the app's documents directory
// ($XDG_DATA_HOME/pagora); the converters' log lines go to stderr.
#include "core/app_exception.h"
#include "core/date_time.h"
#include "services/book_import_service.h"
#include "utils/storage_helper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>
#include <exception>
#include <optional>

using namespace pagora;

namespace {

std::string text(const QString &value) {
    return value.toStdString();
}

// An absent value prints as "(none)", so it can be told from a string that is present but empty.
std::string text(const std::optional<QString> &value) {
    return value ? value->toStdString() : std::string("(none)");
}

std::string text(const std::optional<DateTime> &value) {
    return value ? value->toIso8601String().toStdString() : std::string("(none)");
}

} // namespace

int main(int argc, char **argv) {
    // QGuiApplication picks its platform plugin while it is constructed, so the default has to be
    // in the environment before that. With "offscreen" the tool runs without a display; a value
    // the caller has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: pagora_import FILE [FORMAT]\n");
        return 2;
    }
    const QFileInfo source(QString::fromLocal8Bit(argv[1]));
    // Without a second argument the format is the text after the last dot: "a.b.epub" gives
    // "epub".
    const QString format = argc == 3 ? QString::fromLocal8Bit(argv[2]) : source.suffix();

    QElapsedTimer stopwatch;
    stopwatch.start();
    std::optional<Book> book;
    QString failure;
    // The closure is a named local because a coroutine lambda reads its captures through the
    // closure object, which must outlive every suspension. A temporary called in place would leave
    // them dangling after the first one.
    auto run = [&]() -> QCoro::Task<> {
        try {
            book = co_await BookImportService::buildImportedBook(
                format, source.absoluteFilePath(), source.fileName(),
                {.onProgress = [](const QString &status) {
                    std::fprintf(stderr, "status: %s\n", status.toLocal8Bit().constData());
                }});
        } catch (const std::exception &e) {
            failure = errorText(e);
        }
        QCoreApplication::quit();
    };
    QCoro::Task<> task = run();
    // The task starts running inside run() and may finish before this line. Its quit() then came
    // before the event loop existed and had no effect, so entering exec() would wait for a quit
    // that never comes. The loop is entered only while there is neither a book nor an error text.
    if (!book && failure.isEmpty()) {
        QCoreApplication::exec();
    }
    if (!book) {
        std::fprintf(stderr, "pagora_import: %s\n", failure.toLocal8Bit().constData());
        return 1;
    }
    // The strings returned by text() are temporaries that live until the end of this whole
    // statement, so the c_str() pointers stay valid while printf reads them.
    std::printf(
        "title: %s\nauthor: %s\nformat: %s\nfilePath: %s\ncoverPath: %s\ncreatedAt: %s\n"
        "importSourceType: %s\nimportedAt: %s\nfile: %s\ncover: %s\nelapsedMs: %lld\n",
        text(book->title).c_str(), text(book->author).c_str(), text(book->format).c_str(),
        text(book->filePath).c_str(), text(book->coverPath).c_str(),
        text(std::optional(book->createdAt)).c_str(), text(book->importSourceType).c_str(),
        text(book->importedAt).c_str(), text(StorageHelper::getAbsolutePath(book->filePath)).c_str(),
        text(book->coverPath ? std::optional(StorageHelper::getAbsolutePath(*book->coverPath)) : std::nullopt)
            .c_str(),
        static_cast<long long>(stopwatch.elapsed()));
    return 0;
}
