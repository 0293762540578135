#pragma once

#include "epub_v3/cfi/book_chapters.h"
#include "epub_v3/layout/layout_page.h"
#include "epub_v3/parser/epub_package.h"
#include "l10n/app_localizations.h"

#include <QString>
#include <vector>

// The texts the reader's controls show: the chapter's name, the page within the chapter, the scrubber's
// tooltip and the progress as a percentage. Pure functions of the reader's state.
namespace pagora {

// The title of a spine item (the first item when none has that index); an item without a title is named
// by its number: "第 5 章" / "Chapter 5" for index 4.
QString chapterTitleLabel(const epub::ParsedEpub &book, int chapterIndex, const AppLocalizations &l);

// The chapter being read: that of the current page when there is one, else `currentChapterIndex`;
// "阅读中" / "Reading" before the book is parsed.
QString currentChapterLabel(const epub::ParsedEpub *book, const std::vector<epub::LayoutPage> &pages,
                            int currentPageIndex, int currentChapterIndex, const AppLocalizations &l);

// The page within its chapter, from 1: "第 3 页" / "Page 3"; a spread of two pages of one chapter reads
// "第 3-4 页" / "Pages 3–4".
QString pageStatusLabel(const std::vector<epub::LayoutPage> &pages, int currentPageIndex, bool spread,
                        const AppLocalizations &l);

// The chapter a scrubber position lands in, or `fallback` (the current chapter's label) when the book has
// no text or is not parsed.
QString scrubberTooltipForProgress(double fraction, const std::vector<int> &chapterLengths,
                                   const epub::ParsedEpub *book, const QString &fallback,
                                   const AppLocalizations &l);

// Shown in place of a chapter that cannot be read, with why: "本章无法显示：文件过大" / "This chapter
// cannot be shown: its file is too large".
QString unreadableChapterNotice(epub::ChapterFailure failure, const AppLocalizations &l);
// The reader's error when no chapter of the book can be read, with why the first one cannot:
// "无法打开这本书：章节内容嵌套过深" / "This book cannot be opened: a chapter is nested too deeply".
QString unreadableBookMessage(epub::ChapterFailure failure, const AppLocalizations &l);

// A progress (clamped to 0..1) as a percentage with one decimal: 0.4251 gives "42.5%".
QString progressPercentText(double progress);

} // namespace pagora
