/*
 * Formats the facts about the open book into a fixed list of lines plus up to two chapter lines,
 * from a package pointer and counts the caller supplies. The number and order of the main lines
 * are the same with or without a book: missing texts become "--" and missing counts 0.
 */
#include "screens/readers/v3/controller/reader_debug_info.h"

#include <algorithm>

namespace pagora {

namespace {

QString orDashes(const std::optional<QString> &value) {
    return value && !value->isEmpty() ? *value : QStringLiteral("--");
}

} // namespace

ReaderDebugInfo readerDebugInfo(const epub::ParsedEpub *book, int parsedChapters, int pagesInWindow,
                                int loadedChapters, const std::optional<QString> &firstCfi) {
    ReaderDebugInfo info;
    // Wraps a getter so that it runs only when there is a book; a null book gives nullopt, which
    // orDashes prints as "--". The author is already optional and needs no wrapper.
    const auto field = [book](auto get) -> std::optional<QString> {
        return book ? std::optional<QString>(get(*book)) : std::nullopt;
    };
    info.lines << QStringLiteral("标题：") +
                      orDashes(field([](const epub::ParsedEpub &b) { return b.title; }))
               << QStringLiteral("作者：") + orDashes(book ? book->author : std::nullopt)
               << QStringLiteral("OPF：") +
                      orDashes(field([](const epub::ParsedEpub &b) { return b.opfPath; }))
               << QStringLiteral("spine 章节数：") + QString::number(book ? book->spine.size() : 0)
               << QStringLiteral("toc 项数：") + QString::number(book ? book->toc.size() : 0)
               << QStringLiteral("固定版面：") +
                      (book && book->isFixedLayout ? QStringLiteral("是") : QStringLiteral("否"))
               << QStringLiteral("已解析章节：") + QString::number(parsedChapters)
               << QStringLiteral("当前窗口分页：") + QString::number(pagesInWindow)
               << QStringLiteral("已缓存章节：") + QString::number(loadedChapters)
               << QStringLiteral("示例 CFI：") + orDashes(firstCfi);
    if (book) {
        for (size_t i = 0; i < std::min<size_t>(2, book->spine.size()); ++i) {
            const epub::SpineChapter &chapter = book->spine[i];
            const QString name = chapter.title && !chapter.title->isEmpty() ? *chapter.title : chapter.href;
            // The name goes in last: a title that itself contains "%1" would otherwise have that
            // part replaced by the index.
            info.firstChapters << QStringLiteral("- %1: %2").arg(chapter.index).arg(name);
        }
    }
    return info;
}

} // namespace pagora
