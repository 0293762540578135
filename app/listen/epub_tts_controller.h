#pragma once

#include "epub_v3/parser/chapter_model.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace pagora {

class TtsService;

// One spoken unit of a chapter: a sentence, or a run of short sentences, of one block. offset and end
// are positions in the chapter's layout text (what pages, links and anchors count), so the unit's
// stretch of the page is [offset, end) even where the spoken text differs from the laid-out one
// (table cells joined by " | ", list items and quote lines by line feeds, trimming). The white space
// that closes a unit (a line break after it) is in its text but not in its stretch.
struct TtsParagraph {
    QString text;
    int offset = 0;
    int end = 0;

    bool operator==(const TtsParagraph &) const = default;
};

// Read-aloud of a chapter by sentences: cuts a chapter into units, finds the unit of a reading
// position, and speaks a list of units one after another through the text-to-speech service. A
// generation counter lets a newer sequence, a pause or a stop end an older one silently.
class EpubTtsController {
public:
    using UnitStart = std::function<void(int index)>;
    using Complete = std::function<void()>;
    using Error = std::function<void(const QString &text)>;

    explicit EpubTtsController(TtsService &tts) : _tts(tts) {}

    // The chapter's units in reading order.
    static std::vector<TtsParagraph> extractSentences(const epub::NormalizedChapter &chapter);
    // A block's spoken text: runs joined, list items and quote lines by line feeds, table cells by
    // " | " and rows by line feeds, trimmed; nothing for pictures and rules.
    static QString _plainTextForBlock(const epub::ContentBlock &block);
    // A non-empty text cut into units: sentences, a short one joined to the one after it.
    static QStringList _splitSentences(const QString &text);
    // The unit to start from for a reading position: the one holding it, or the first after it.
    static int findNearestParagraphIndex(const std::vector<TtsParagraph> &paragraphs, int charOffset);

    // Speaks the units from startIndex on. onUnitStart(i) just before unit i, onComplete() after the
    // last, onError(text) once when a unit was not heard to its end (no voice, an engine error, no end
    // within the cap, speech stopped by another user of the service): the sequence never moves past a
    // unit that was not heard. A newer play, a pause or a stop ends the sequence without any callback.
    // Completes when the sequence ends for any reason.
    QCoro::Task<> play(std::vector<TtsParagraph> paragraphs, int startIndex, UnitStart onUnitStart,
                       Complete onComplete, Error onError);
    void pause();
    void resume();
    void stop();
    void setSpeed(double rate);
    double speed() const { return _rate; }

private:
    TtsService &_tts;
    int _generation = 0;
    double _rate = 1.0;
};

} // namespace pagora
