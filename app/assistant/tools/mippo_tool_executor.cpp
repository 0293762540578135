/*
 * Answers the model's query tool calls with JSON text built from the library. execute() looks the
 * name up in the tool registry, then _dispatch picks the handler by the same name, so the two
 * lists of names must stay in step. A handler reads its arguments, asks the repository or the book
 * texts and returns a JSON object. Bad input comes back as an ordinary {"error": ...} object,
 * while an exception thrown on the way is caught in execute() and turned into one.
 */
#include "assistant/tools/mippo_tool_executor.h"

#include "core/text.h"
#include "epub_v3/parser/book_text_source.h"
#include "repositories/data_repository.h"
#include "services/epub_search_service.h"
#include "assistant/tools/mippo_tool_registry.h"
#include "utils/progress_utils.h"
#include "utils/storage_helper.h"

#include <algorithm>

namespace pagora {
namespace {

// Handlers return this instead of throwing, so the model gets the text as it stands, without the
// prefix that execute() puts before a caught exception.
Json error(const QString &text) {
    return Json{{"error", json::str(text)}};
}

Json localTime(const DateTime &time) {
    return json::str(time.toLocal().toIso8601String());
}

// The progress fraction times 100 with exactly one decimal, without the percent sign.
Json percentText(double progress) {
    // With one decimal the formatted text ends in a percent sign, which chop(1) drops: 0.425 gives
    // "42.5%", then "42.5". The value goes out as JSON text, not as a number.
    QString text = formatReadingProgressPercent(progress, 1);
    text.chop(1);
    return json::str(text);
}

} // namespace

MippoToolExecutor::MippoToolExecutor(DataRepository &repository, BookTextSource &bookTexts)
    : _repository(repository), _bookTexts(bookTexts) {}

ToolResult MippoToolExecutor::execute(const LlmToolCall &call) {
    const std::optional<AppTool> tool = MippoToolRegistry::find(call.name);
    if (!tool) {
        return ToolResult{json::dumpString(error(QStringLiteral("工具不存在: ") + call.name))};
    }
    // This throw stands outside the try below on purpose of control flow: it reaches the caller as
    // an exception and is not turned into an error answer for the model.
    if (tool->type == AppToolType::action) {
        throw MippoToolExecutorException(QStringLiteral("Action tool ") + call.name +
                                         QStringLiteral(" must be handled by orchestrator"));
    }
    try {
        return ToolResult{json::dumpString(_dispatch(call.name, call.arguments))};
    } catch (const std::exception &e) {
        return ToolResult{json::dumpString(error(QStringLiteral("查询失败: ") + errorText(e)))};
    }
}

// Needs one branch for each query tool in the registry. The names are compared exactly, including
// case.
Json MippoToolExecutor::_dispatch(const QString &name, const Json &arguments) {
    if (name == QLatin1String("get_library_books")) {
        return _getLibraryBooks();
    }
    if (name == QLatin1String("get_notes_for_book")) {
        return _getNotesForBook(arguments);
    }
    if (name == QLatin1String("get_recent_notes")) {
        return _getRecentNotes(arguments);
    }
    if (name == QLatin1String("get_reading_progress")) {
        return _getReadingProgress(arguments);
    }
    if (name == QLatin1String("get_user_memory")) {
        return _getUserMemory();
    }
    if (name == QLatin1String("search_book_content")) {
        return _searchBookContent(arguments);
    }
    // Reached when the registry lists a query tool that has no branch above; execute() catches
    // this and answers with an error object.
    throw AppException(QStringLiteral("no query operation for ") + name);
}

Json MippoToolExecutor::_getLibraryBooks() {
    Json books = Json::array();
    for (const Book &book : _repository.getAllBooks()) {
        books.push_back(Json{{"id", book.id},
                             {"title", json::str(book.title)},
                             {"author", json::str(book.author)},
                             {"format", json::str(book.format)},
                             {"progress", percentText(book.progress)},
                             {"last_read_at", localTime(book.lastReadAt)}});
    }
    const size_t total = books.size();
    return Json{{"books", books}, {"total", total}};
}

// Goes through all notes and keeps those of the book. The book itself is not looked up, so an id
// without notes, even an unknown one, gives an empty list with total 0 and no error.
Json MippoToolExecutor::_getNotesForBook(const Json &arguments) {
    const std::optional<int64_t> bookId = json::readTruncatedInt(arguments, "book_id");
    if (!bookId) {
        return error(QStringLiteral("book_id is required"));
    }
    Json notes = Json::array();
    for (const Note &note : _repository.getAllNotes()) {
        if (note.bookId != *bookId) {
            continue;
        }
        notes.push_back(Json{{"id", note.id},
                             {"content", json::optionalText(note.content())},
                             {"comment", json::optionalText(note.comment())},
                             {"source_progress", json::optionalDouble(note.sourceProgress)},
                             {"created_at", localTime(note.createdAt)}});
    }
    const size_t total = notes.size();
    return Json{{"notes", notes}, {"total", total}};
}

Json MippoToolExecutor::_getRecentNotes(const Json &arguments) {
    // A missing limit becomes 10, and the result is held to 1..30: 0 gives 1, 100 gives 30. The
    // tool's description in the registry names the same default and maximum, so change them
    // together.
    const int64_t limit = std::clamp<int64_t>(json::readTruncatedInt(arguments, "limit").value_or(10), 1, 30);
    Json notes = Json::array();
    for (const Note &note : _repository.getRecentNotes(limit)) {
        notes.push_back(Json{{"id", note.id},
                             {"book_title", json::str(note.bookTitle)},
                             {"content", json::optionalText(note.content())},
                             {"comment", json::optionalText(note.comment())},
                             {"created_at", localTime(note.createdAt)}});
    }
    const size_t total = notes.size();
    return Json{{"notes", notes}, {"total", total}};
}

Json MippoToolExecutor::_getReadingProgress(const Json &arguments) {
    const std::optional<int64_t> bookId = json::readTruncatedInt(arguments, "book_id");
    if (!bookId) {
        return error(QStringLiteral("book_id is required"));
    }
    // Unlike the notes query, an id that matches no book is an error here, since there is no
    // progress to report.
    const std::optional<Book> book = _repository.getBookById(*bookId);
    if (!book) {
        return error(QStringLiteral("书籍不存在: id=%1").arg(*bookId));
    }
    return Json{{"book_id", book->id},
                {"title", json::str(book->title)},
                {"progress_percent", percentText(book->progress)},
                {"current_page", book->currentPage},
                {"total_pages", book->totalPages},
                {"epub_cfi", json::optionalText(book->epubCfi)},
                {"last_read_at", localTime(book->lastReadAt)}};
}

Json MippoToolExecutor::_getUserMemory() {
    const std::optional<MippoUserMemory> memory = _repository.getMippoUserMemory();
    if (!memory) {
        // Both answers carry "summary", so the model can read the same key whether or not a memory
        // is stored; "memory": null appears only when there is none.
        return Json{{"memory", nullptr}, {"summary", ""}};
    }
    return Json{{"summary", json::str(memory->learningFocusSummary)}};
}

// The checks run from cheap to costly: arguments first, then the book, then its format, and only
// after these are the chapter texts fetched.
Json MippoToolExecutor::_searchBookContent(const Json &arguments) {
    const std::optional<int64_t> bookId = json::readTruncatedInt(arguments, "book_id");
    const std::optional<QString> rawQuery = json::readOptionalString(arguments, "query");
    // A missing max_results becomes 5, and the result is held to 1..20: 0 gives 1, 50 gives 20.
    const int64_t maxResults =
        std::clamp<int64_t>(json::readTruncatedInt(arguments, "max_results").value_or(5), 1, 20);
    // Trimming comes before the emptiness check, so a query of spaces alone counts as missing. The
    // trimmed text is what is searched for and echoed in the answer.
    const QString query = rawQuery ? trimUnicode(*rawQuery) : QString();
    if (!bookId || query.isEmpty()) {
        return error(QStringLiteral("book_id and query are required"));
    }
    const std::optional<Book> book = _repository.getBookById(*bookId);
    if (!book) {
        return error(QStringLiteral("书籍不存在: id=%1").arg(*bookId));
    }
    // Lowercased before comparing, so a format stored as "EPUB" passes too.
    if (book->format.toLower() != QLatin1String("epub")) {
        return error(QStringLiteral("仅支持 EPUB 格式书籍的内容搜索"));
    }
    // The stored file path goes through StorageHelper to become absolute before the texts are
    // read.
    const BookChapterTexts chapters = _bookTexts.chapterTexts(
        QString::number(book->id), StorageHelper::getAbsolutePath(book->filePath), book->title);
    Json results = Json::array();
    for (const EpubSearchResult &found : EpubSearchService::search(chapters.texts, chapters.titles, query)) {
        // Keeps the first maxResults hits in the order the search returned them. The cast lets the
        // unsigned size be compared with the signed limit.
        if (int64_t(results.size()) >= maxResults) {
            break;
        }
        results.push_back(Json{{"chapter_title", json::str(found.chapterTitle)},
                               {"snippet", json::str(found.snippet)},
                               {"chapter_index", found.chapterIndex}});
    }
    // Counts the hits returned, not those found: 12 hits with a limit of 5 give total 5.
    const size_t total = results.size();
    return Json{{"query", json::str(query)}, {"results", results}, {"total", total}};
}

} // namespace pagora
