// Developer tool: fills the app's library (in $XDG_DATA_HOME) with the sample books of a folder,
// imported as the app imports them, for review screenshots of the shelf. Each book gets a reading
// progress and a last-read time of its own, and some get tags (colour tags and a user tag). The
// first books also get notes (text, recognised text with a picture, comments, tags), plus two free
// notes, for the notes screen.
//   pagora_seed_shelf FOLDER
#include "core/app_exception.h"
#include "repositories/local_data_repository.h"
#include "services/book_import_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QBuffer>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <cstdio>

using namespace pagora;

namespace {

// A picture for the notes: a photographed page, a few printed lines on warm paper.
QByteArray samplePicture() {
    // The image starts with undefined pixels; the gradient fill below covers its whole rectangle,
    // so none of them reach the JPEG.
    QImage image(900, 420, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 900, 420);
    gradient.setColorAt(0, QColor(0xF7, 0xF1, 0xE3));
    gradient.setColorAt(1, QColor(0xE6, 0xD8, 0xBC));
    painter.fillRect(image.rect(), gradient);
    QFont font(QStringLiteral("Noto Serif"));
    font.setPixelSize(38);
    painter.setFont(font);
    painter.setPen(QColor(0x2F, 0x2A, 0x22));
    const char *lines[] = {"Whenever I find myself growing", "grim about the mouth, I account", "it high time to get to sea."};
    // The baselines fall at 120, 210 and 300, inside the height of 420.
    for (int i = 0; i < 3; ++i) {
        painter.drawText(70, 120 + i * 90, QString::fromLatin1(lines[i]));
    }
    // The painter must let go of the image before the image is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// Saves two notes for each of the first three books, then two that belong to no book, so three or
// more books give eight notes. The tag list must not be empty: it is indexed modulo its size and
// read with front() and back(). The caller ensures this by appending a tag of its own.
void seedNotes(LocalDataRepository &store, const std::vector<Book> &books, const std::vector<Tag> &tags) {
    const DateTime now = DateTime::now();
    int n = 0;
    // Saves one note and moves the clock on for the next. A null book makes a free note, with -1
    // as its book id and no reading progress. An empty tag list skips the tag update.
    auto save = [&](const Book *book, std::vector<NoteBlock> blocks, std::vector<Tag> noteTags) {
        Note note;
        note.bookId = book ? book->id : -1;
        note.bookTitle = book ? book->title : QStringLiteral("自由笔记");
        note.sourceType = book ? QStringLiteral("reader_selection") : QStringLiteral("free");
        note.sourceProgress = book ? std::optional<double>(0.3) : std::nullopt;
        // Each note is five hours older than the one saved before it: the first is dated now, the
        // second 5 hours ago, the eighth 35 hours ago. The cast comes first so that the whole
        // product is computed in 64 bits; five hours are 18,000,000,000 microseconds, too many for
        // a 32-bit int.
        note.createdAt = now.addMicroseconds(-int64_t(n++) * 5 * 3600 * 1000000);
        note.setBlocks(std::move(blocks));
        note.upsertTextSummary();
        store.saveNote(note);
        if (!noteTags.empty()) {
            store.updateNoteTags(note, noteTags);
        }
    };
    const QStringList quotes = {
        QStringLiteral("Call me Ishmael. Some years ago—never mind how long precisely—having little or no money in "
                       "my purse, and nothing particular to interest me on shore, I thought I would sail about a "
                       "little and see the watery part of the world."),
        QStringLiteral("床前明月光，疑是地上霜。举头望明月，低头思故乡。"),
        QStringLiteral("It is a way I have of driving off the spleen and regulating the circulation."),
    };
    // The quotes are taken in book order, so the second book (i == 1) gets the Chinese poem and,
    // with it, the Chinese comment.
    for (size_t i = 0; i < books.size() && i < 3; ++i) {
        save(&books[i], {NoteBlock::textBlock(quotes[int(i) % quotes.size()]), NoteBlock::commentBlock(
                             i == 1 ? QStringLiteral("月光与乡愁，一句写尽。") : QStringLiteral("Read again on a grey day."))},
             {tags[i % tags.size()]});
        // Only the first book's picture note is tagged, with the last tag of the list, which is
        // the one main() appended.
        save(&books[i], {NoteBlock::imageBlock(samplePicture()),
                         NoteBlock::ocrTextBlock(QStringLiteral("Whenever I find myself growing grim about the mouth"),
                                                 QStringLiteral("tesseract"))},
             i == 0 ? std::vector<Tag>{tags.back()} : std::vector<Tag>{});
    }
    save(nullptr, {NoteBlock::textBlock(QStringLiteral("读书笔记：每天读二十页。")),
                   NoteBlock::commentBlock(QStringLiteral("从明天开始"))},
         {});
    save(nullptr, {NoteBlock::commentBlock(QStringLiteral("A thought without a book."))}, {tags.front()});
}

} // namespace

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
    // The iterator promises no order. Progress, last-read time and tags are all derived from a
    // file's index, so sorting by path gives the same folder the same shelf on each run.
    files.sort();
    int failures = 0;
    // The closure keeps a name for as long as the coroutine runs, since the body reaches files and
    // failures through it after each co_await.
    auto run = [&]() -> QCoro::Task<> {
        LocalDataRepository store;
        try {
            store.init();
            store.initBuiltInTags();
            std::vector<Tag> tags = store.getAllTags();
            // Appended last on purpose: below and in seedNotes(), tags.back() means this tag. It
            // also guarantees that seedNotes() gets a list that is not empty.
            tags.push_back(store.getOrCreateTag(QStringLiteral("Poetry"), QStringLiteral("Genres")));
            const DateTime now = DateTime::now();
            std::vector<Book> seeded;
            for (int i = 0; i < files.size(); ++i) {
                const QFileInfo source(files[i]);
                Book book = co_await BookImportService::buildImportedBook(
                    source.suffix(), source.absoluteFilePath(), source.completeBaseName());
                // Progress repeats over four books: 0, 0.27, 0.54, 0.81, then 0 again.
                book.progress = (i % 4) * 0.27;
                // Last-read times go back nine hours per book, so the fourth (i == 3) was read 27
                // hours ago and the shelf's order by reading time follows the sorted paths.
                book.lastReadAt = now.addMicroseconds(-int64_t(i) * 9 * 3600 * 1000000);
                store.saveBook(book);
                // Books 2, 5, 8 and so on stay without tags. The others take one tag by index, and
                // those with an even index also take the last one: book 0 does, book 1 does not.
                if (i % 3 != 2 && !tags.empty()) {
                    std::vector<Tag> chosen{tags[size_t(i) % tags.size()]};
                    if (i % 2 == 0) {
                        chosen.push_back(tags.back());
                    }
                    store.updateBookTags(book, chosen);
                }
                std::printf("%s\n", book.title.toLocal8Bit().constData());
                seeded.push_back(book);
            }
            seedNotes(store, seeded, tags);
        } catch (const std::exception &e) {
            // The try block surrounds the whole loop, so the first failing file ends the run.
            // Books saved before it stay in the library, but no later file is imported and no
            // notes are written.
            std::fprintf(stderr, "pagora_seed_shelf: %s\n", errorText(e).toLocal8Bit().constData());
            ++failures;
        }
        // Placed after the catch so that success and failure both end the event loop; without it
        // exec() would not return.
        QCoreApplication::quit();
    };
    QCoro::Task<> task = run();
    QCoreApplication::exec();
    return failures == 0 ? 0 : 1;
}
