// Developer tool: fills the app's library (in $XDG_DATA_HOME) with the sample books of a folder,
// imported as the app imports them, for review screenshots of the shelf. Each book gets a reading
// progress and a last-read time of its own, and some get tags (colour tags and a user tag).
//   pagora_seed_shelf FOLDER
#include "core/app_exception.h"
#include "repositories/local_data_repository.h"
#include "services/book_import_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <cstdio>

using namespace pagora;

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: pagora_seed_shelf FOLDER\n");
        return 2;
    }
    QStringList files;
    QDirIterator it(QString::fromLocal8Bit(argv[1]), {QStringLiteral("*.epub"), QStringLiteral("*.txt")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << it.next();
    }
    files.sort();
    int failures = 0;
    auto run = [&]() -> QCoro::Task<> {
        LocalDataRepository store;
        try {
            store.init();
            store.initBuiltInTags();
            std::vector<Tag> tags = store.getAllTags();
            tags.push_back(store.getOrCreateTag(QStringLiteral("Poetry"), QStringLiteral("Genres")));
            const DateTime now = DateTime::now();
            for (int i = 0; i < files.size(); ++i) {
                const QFileInfo source(files[i]);
                Book book = co_await BookImportService::buildImportedBook(
                    source.suffix(), source.absoluteFilePath(), source.completeBaseName());
                book.progress = (i % 4) * 0.27;
                book.lastReadAt = now.addMicroseconds(-int64_t(i) * 9 * 3600 * 1000000);
                store.saveBook(book);
                if (i % 3 != 2 && !tags.empty()) {
                    std::vector<Tag> chosen{tags[size_t(i) % tags.size()]};
                    if (i % 2 == 0) {
                        chosen.push_back(tags.back());
                    }
                    store.updateBookTags(book, chosen);
                }
                std::printf("%s\n", book.title.toLocal8Bit().constData());
            }
        } catch (const std::exception &e) {
            std::fprintf(stderr, "pagora_seed_shelf: %s\n", errorText(e).toLocal8Bit().constData());
            ++failures;
        }
        QCoreApplication::quit();
    };
    QCoro::Task<> task = run();
    QCoreApplication::exec();
    return failures == 0 ? 0 : 1;
}
