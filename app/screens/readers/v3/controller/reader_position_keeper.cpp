#include "screens/readers/v3/controller/reader_position_keeper.h"

#include "core/app_exception.h"
#include "epub_v3/cfi/cfi_errors.h"
#include "epub_v3/cfi/epub_cfi_codec.h"
#include "epub_v3/cfi/position_reanchor.h"
#include "epub_v3/parser/chapter_text.h"
#include "repositories/data_repository.h"
#include "screens/readers/v3/controller/reader_document.h"
#include "screens/readers/v3/controller/reader_page_window.h"
#include "screens/readers/v3/controller/reader_settings.h"
#include "screens/readers/v3/controller/reader_window_math.h"
#include "utils/logger.h"

#include <QRegularExpression>
#include <algorithm>

namespace pagora {

using namespace epub;

namespace {

// The spine position a CFI names ("epubcfi(/6/8[...]" names chapter 3), or none.
std::optional<int> cfiChapterIndex(const QString &cfi) {
    static const QRegularExpression step(QStringLiteral("^\\s*epubcfi\\(/6/(\\d{1,9})"));
    const QRegularExpressionMatch match = step.match(cfi);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const int value = match.captured(1).toInt();
    if (value < 2 || value % 2 != 0) {
        return std::nullopt;
    }
    return value / 2 - 1;
}

} // namespace

ReaderPositionKeeper::ReaderPositionKeeper(Book book, std::optional<double> jumpToProgress,
                                           std::optional<QString> jumpToCfi, const ReaderDocument &document,
                                           const ReaderPageWindow &window, const ReaderSettings &settings,
                                           DataRepository &repository, int saveDelayMs, Clock clock,
                                           QObject *parent)
    : QObject(parent), _book(std::move(book)), _jumpToProgress(jumpToProgress),
      _jumpToCfi(std::move(jumpToCfi)), _document(document), _window(window), _settings(settings),
      _repository(repository), _clock(std::move(clock)) {
    _saveTimer.setSingleShot(true);
    _saveTimer.setInterval(saveDelayMs);
    connect(&_saveTimer, &QTimer::timeout, this, &ReaderPositionKeeper::_saveNow);
}

ReadingPosition ReaderPositionKeeper::resolveInitialReadingPosition(bool *usedLengths) const {
    const double fraction = std::clamp(_jumpToProgress.value_or(_book.progress), 0.0, 1.0);
    // Only a fraction beyond the book's start depends on the chapter lengths.
    const auto byProgress = [&] {
        if (usedLengths && fraction > 0) {
            *usedLengths = true;
        }
        return positionForProgress(fraction, _document.chapterLengths());
    };
    const std::optional<QString> cfi = _jumpToCfi ? _jumpToCfi : _book.epubCfi;
    if (cfi && !cfi->trimmed().isEmpty() && _document.parsedEpub()) {
        const auto source = [this](int chapter) -> ChapterTextIndex {
            const std::shared_ptr<const ChapterTextIndex> index = _document.textIndex(chapter);
            if (!index) {
                throw InvalidArgumentError(QStringLiteral("Missing text index for chapter %1").arg(chapter));
            }
            return *index;
        };
        // A position stored against another text of the chapter (an older version, another device) is
        // put back at the nearest offset its text now has.
        const auto nearest = [this](const ReadingPosition &position) {
            const std::shared_ptr<const NormalizedChapter> chapter = _document.chapter(position.chapterIndex);
            return chapter ? PositionReanchor(chapterLayoutText(chapter->blocks)).position(position)
                           : ReadingPosition{position.chapterIndex, 0};
        };
        try {
            return nearest(EpubCfiCodec().parse(*cfi, *_document.parsedEpub(), source));
        } catch (const std::exception &e) {
            Logger::log(QStringLiteral("[EpubV3][Progress][Warning] Failed to restore from CFI: ") +
                        errorText(e));
            // A position written against an older text of the book (or on another device) may name a
            // node that no longer exists: open its chapter rather than the book's start.
            const std::optional<int> chapter = cfiChapterIndex(*cfi);
            if (chapter && _document.chapter(*chapter)) {
                const ReadingPosition place = byProgress();
                return nearest({*chapter, place.chapterIndex == *chapter ? place.charOffset : 0});
            }
        }
    }
    return byProgress();
}

double ReaderPositionKeeper::currentProgress() const {
    ProgressInput in;
    in.scrolled = _settings.scrolled();
    in.spread = _window.isPaginatedSpread();
    in.pages = &_window.pages();
    in.currentPageIndex = _window.currentPageIndex();
    in.currentChapterIndex = _window.currentChapterIndex();
    in.currentCharOffset = _window.currentCharOffset();
    in.spineLength = _document.spineLength();
    in.chapterLengths = &_document.chapterLengths();
    in.totalChars = _document.totalChars();
    in.knownChapters = _document.knownChapterCount();
    return computeProgress(in);
}

std::optional<ReaderPositionKeeper::PendingSave> ReaderPositionKeeper::_shownPosition() const {
    if (_window.pages().empty() || _window.isRebuildingPages()) {
        return std::nullopt;
    }
    if (_settings.scrolled()) {
        return PendingSave{_window.currentChapterIndex(), _window.currentCharOffset(), std::nullopt};
    }
    const int first = _window.displayItemPages(_window.currentDisplayIndex()).first;
    if (first < 0 || first >= int(_window.pages().size())) {
        return std::nullopt;
    }
    const LayoutPage &page = _window.pages()[size_t(first)];
    return PendingSave{page.chapterIndex, page.startOffset, page.pageIndexInChapter};
}

void ReaderPositionKeeper::keepShownPosition() {
    const std::optional<PendingSave> shown = _shownPosition();
    if (!shown) {
        return;
    }
    if (!_keptPositionKnown) {
        // A book opened at its stored place needs no save until it moves; one opened at a place asked
        // for (a note, a search elsewhere) or from its stored fraction alone is saved where it shows.
        _keptPositionKnown = true;
        if (!_jumpToCfi && !_jumpToProgress && _book.epubCfi && !_book.epubCfi->trimmed().isEmpty()) {
            _keptPosition = resolveInitialReadingPosition();
        }
    }
    const ReadingPosition place{shown->chapterIndex, shown->charOffset};
    if (_keptPosition == place) {
        return;
    }
    _keptPosition = place;
    _pendingSave = shown;
    _saveTimer.start(_saveTimer.interval());
}

void ReaderPositionKeeper::flushPendingSave() {
    if (_saveTimer.isActive()) {
        _saveTimer.stop();
        _saveNow();
    }
}

void ReaderPositionKeeper::_saveNow() {
    if (!_pendingSave) {
        return;
    }
    const PendingSave save = *_pendingSave;
    _pendingSave.reset();
    const std::shared_ptr<const ChapterTextIndex> index = _document.textIndex(save.chapterIndex);
    if (!_document.parsedEpub() || !index || index->isEmpty()) {
        return;
    }
    try {
        const QString cfi = EpubCfiCodec().generate(*_document.parsedEpub(), *index,
                                                    ReadingPosition{save.chapterIndex, save.charOffset});
        _book.epubCfi = cfi;
        // The fraction needs the whole book's text: until it is read, the stored fraction stays (the CFI
        // alone places the reader).
        if (_document.textsComplete()) {
            _book.progress = currentProgress();
        }
        _book.lastReadAt = _clock();
        _repository.saveBook(_book);
        Logger::log(QStringLiteral("[EpubV3][Progress] progress_update chapter=%1, page=%2, charOffset=%3, "
                                   "approxProgress=%4, cfi=%5")
                        .arg(save.chapterIndex)
                        .arg(save.pageIndexInChapter ? QString::number(*save.pageIndexInChapter + 1)
                                                     : QStringLiteral("--"))
                        .arg(save.charOffset)
                        .arg(_book.progress, 0, 'f', 4)
                        .arg(cfi));
        emit progressSaved();
    } catch (const std::exception &e) {
        // The record keeps the new position in memory; the next save writes it again.
        Logger::log(QStringLiteral("[EpubV3][Progress][Error] Save failed: ") + errorText(e));
    }
}

} // namespace pagora
