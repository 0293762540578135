#pragma once
// Generated books, a store and an opened reader screen for the reader's tests.
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "core/provider.h"
#include "epub_v3/parser/epub_test_book.h"
#include "l10n/app_localizations.h"
#include "models/book.h"
#include "repositories/data_repository_provider.h"
#include "repositories/local_data_repository.h"
#include "screens/readers/reader_router.h"
#include "screens/readers/v3/epub_v3_reader_screen.h"
#include "services/unified_epub_compiler.h"
#include "support/await.h"
#include "assistant/memory/assistant_event_logger.h"
#include "support/temp_dir.h"
#include "theme/app_scope.h"
#include "widgets/kit_button.h"
#include "widgets/navigator.h"
#include "widgets/reader/reader_cannot_open.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace pagora::test {

// The PDF and image readers' notice for a damaged or missing file: in the interface language it was
// opened in, then in the other one after a switch, and over the page area whole.
inline void expectCannotOpenNotice(AppScope &host, const AppLocalizations &zh, const AppLocalizations &en,
                                   bool english, const ReaderCannotOpenView &notice, const QWidget &pageArea) {
    for (const bool inEnglish : {english, !english}) {
        host.setLocalizations(inEnglish ? en : zh);
        EXPECT_EQ(notice.text(), inEnglish ? QStringLiteral("This book cannot be opened: its file is damaged or missing")
                                           : QStringLiteral("无法打开这本书：文件已损坏或已不存在"));
        EXPECT_EQ(notice.backButton()->text(), inEnglish ? QStringLiteral("Back") : QStringLiteral("返回"));
    }
    EXPECT_EQ(notice.geometry(), pageArea.rect());
}

// An EPUB whose chapters have the given XHTML bodies, one spine item each ("c0.xhtml", ...), with an
// image "img.png" and a nav document listing every chapter.
inline void writeReaderBook(const QString &path, const QStringList &bodies, const ArchiveFiles &extra = {}) {
    QString manifest = QStringLiteral(
        "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>");
    QString spine;
    QString nav;
    ArchiveFiles files;
    for (int i = 0; i < bodies.size(); ++i) {
        const QString name = QStringLiteral("c%1.xhtml").arg(i);
        manifest += QStringLiteral("<item id=\"c%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>")
                        .arg(i)
                        .arg(name);
        spine += QStringLiteral("<itemref idref=\"c%1\"/>").arg(i);
        nav += QStringLiteral("<li><a href=\"%1\">Chapter %2</a></li>").arg(name).arg(i + 1);
        files.emplace_back(QStringLiteral("OEBPS/") + name, xhtml(bodies[i]));
    }
    for (const auto &[name, bytes] : extra) {
        manifest += QStringLiteral("<item id=\"x%1\" href=\"%2\" media-type=\"%3\"/>")
                        .arg(files.size())
                        .arg(name, name.endsWith(QStringLiteral(".svg")) ? QStringLiteral("image/svg+xml")
                                                                         : QStringLiteral("image/png"));
        files.emplace_back(QStringLiteral("OEBPS/") + name, bytes);
    }
    files.emplace_back(QStringLiteral("OEBPS/nav.xhtml"),
                       xhtml(QStringLiteral("<nav epub:type=\"toc\"><ol>%1</ol></nav>").arg(nav)));
    writeZip(path, bookFiles(opfXml(manifest, spine, QStringLiteral("<dc:title>Test</dc:title>")), files));
}

// A paragraph of exactly `length` characters: words of four letters and a space.
inline QString paragraphOfLength(int length) {
    QString text;
    for (int i = 0; text.size() < length; ++i) {
        text += (i % 5 == 4) ? QChar(u' ') : QChar(u'a' + i % 26);
    }
    text.truncate(length);
    if (text.endsWith(u' ')) {
        text[text.size() - 1] = u'z';
    }
    return text;
}

// Runs the event loop until the condition holds; false when it still does not after 20 s.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Preferences whose writes of the event log fail.
class FailingEventPreferences final : public Preferences {
public:
    bool containsKey(const QString &key) const override { return _values.contains(key); }
    void remove(const QString &key) override { _values.remove(key); }

protected:
    QVariant read(const QString &key) const override { return _values.value(key); }
    void write(const QString &key, const QVariant &value) override {
        if (key == QLatin1String(AssistantEventStore::kPreferencesKey)) {
            throw std::runtime_error("disk full");
        }
        _values.insert(key, value);
    }

private:
    QHash<QString, QVariant> _values;
};

// A fresh documents folder with an open store and in-memory preferences.
class ReaderTestBase : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        store = std::make_unique<LocalDataRepository>();
        store->init();
    }
    void TearDown() override {
        store.reset();
        TempDirTest::TearDown();
    }
    // Writes the book's EPUB and saves its record.
    Book saveBook(const QStringList &bodies, const ArchiveFiles &extra = {}) {
        const QString path = root() + QStringLiteral("/book.epub");
        writeReaderBook(path, bodies, extra);
        Book book;
        book.title = QStringLiteral("Test");
        book.author = QStringLiteral("A");
        book.format = QStringLiteral("epub");
        book.filePath = path;
        book.lastReadAt = DateTime::now();
        store->saveBook(book);
        return book;
    }

    // The sample books saved as records: every EPUB of the shared fixtures, and the text book as the
    // EPUB made of it when it was imported. The caller skips when the fixtures are absent.
    std::vector<Book> saveSampleBooks() {
        std::vector<Book> books;
        const QString dir = sharedFixturesDir() + QStringLiteral("/epub");
        for (const QString &name : QDir(dir).entryList({QStringLiteral("*.epub")}, QDir::Files, QDir::Name)) {
            Book book;
            book.title = name;
            book.author = QStringLiteral("A");
            book.format = QStringLiteral("epub");
            book.filePath = dir + u'/' + name;
            store->saveBook(book);
            books.push_back(book);
        }
        Book text;
        text.title = QStringLiteral("tang300-utf8.txt");
        text.author = QStringLiteral("A");
        text.format = QStringLiteral("epub");
        text.filePath = await(UnifiedEpubCompiler::compileTxt(
                                  sharedFixturesDir() + QStringLiteral("/txt/tang300-utf8.txt"), text.title, text.author))
                            .epubRelativePath;
        store->saveBook(text);
        books.push_back(text);
        return books;
    }

    std::unique_ptr<LocalDataRepository> store;
    MemoryPreferences preferences;
};

// A shared pointer to a value the test owns (for provider overrides).
template <class T> std::shared_ptr<T> borrowed(T &value) {
    return std::shared_ptr<T>(&value, [](T *) {});
}

// The store and the preferences behind the providers, and a window to open the reader in through the
// router. The immersive hint is marked seen (its own test covers it).
class ReaderScreenTestBase : public ReaderTestBase {
protected:
    void SetUp() override {
        ReaderTestBase::SetUp();
        container.override(dataRepositoryProvider,
                           std::static_pointer_cast<DataRepository>(borrowed(*store)));
        container.override(preferencesProvider, std::static_pointer_cast<Preferences>(borrowed(preferences)));
        preferences.setBool(QStringLiteral("reader_immersive_hint_seen"), true);
    }
    void TearDown() override {
        host.reset();
        // The navigator answers the screens it still held; that answer reaches the router's tasks
        // through the event loop and is written into this fixture, so wait for every one here (a
        // test that opened twice has two).
        EXPECT_TRUE(waitUntil([&] { return routersRunning == 0; }));
        ReaderTestBase::TearDown();
    }

    // Opens the book through the router in a window of the given size; the screen once it shows pages.
    EpubV3ReaderScreen *openReader(Book book, QSize size = QSize(600, 800), bool waitForPages = true,
                                   std::optional<QString> jumpToCfi = std::nullopt) {
        host = std::make_unique<AppScope>();
        host->resize(size);
        host->show();
        routerDone = false;
        ++routersRunning;
        auto run = [](QWidget *context, ProviderContainer *c, Book b, std::optional<QString> cfi, bool *done,
                      int *running) -> QCoro::Task<> {
            co_await ReaderRouter::openBook(context, *c, std::move(b), std::move(cfi));
            *done = true;
            --*running;
        };
        run(host.get(), &container, std::move(book), std::move(jumpToCfi), &routerDone, &routersRunning);
        auto *screen = qobject_cast<EpubV3ReaderScreen *>(Navigator::of(host.get()).top());
        if (!screen) {
            return nullptr;
        }
        EXPECT_EQ(screen->size(), size);
        if (waitForPages) {
            EXPECT_TRUE(waitUntil([&] {
                return !screen->controller()->pages().empty() && !screen->controller()->isRebuildingPages();
            }));
        }
        return screen;
    }

    ProviderContainer container;
    std::unique_ptr<AppScope> host;
    // Whether the router of the last opening has returned; how many openings have not returned.
    bool routerDone = false;
    int routersRunning = 0;
};

} // namespace pagora::test
