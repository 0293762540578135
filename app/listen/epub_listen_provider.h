#pragma once

#include "core/notifier.h"
#include "core/provider.h"
#include "epub_v3/parser/epub_package.h"
#include "listen/epub_media_overlay_audio_service.h"
#include "listen/epub_tts_controller.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// Read-aloud of the open EPUB book: the chapter plans, the two listen engines (synthesized speech and
// the book's own narration), and the state machine that drives them through the book.
namespace pagora {

class TtsService;

// A chapter read by speech; its units are the paragraphs.
struct TtsChapterPlan {
    int chapterIndex = 0;
    std::vector<TtsParagraph> paragraphs;
};

// A chapter read by its narration; its units are the overlay's segments.
struct OriginalAudioChapterPlan {
    int chapterIndex = 0;
    epub::EpubMediaOverlay overlay;
};

using ChapterListenPlan = std::variant<TtsChapterPlan, OriginalAudioChapterPlan>;

int planChapterIndex(const ChapterListenPlan &plan);
int planUnitCount(const ChapterListenPlan &plan);

// Plays chapter plans of one kind. unitChanged(i) when unit i starts; chapterCompleted() when the last
// unit has ended or playback can go no further. After dispose() nothing more is sent.
class EpubListenEngine : public QObject {
    Q_OBJECT
public:
    virtual QCoro::Task<> play(int startUnit, ChapterListenPlan plan, double speed) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    virtual void setSpeed(double speed) = 0;
    void dispose();
    bool isDisposed() const { return _disposed; }

signals:
    void unitChanged(int unitIndex);
    void chapterCompleted();

protected:
    void _emitUnit(int unitIndex);
    void _emitCompleted();
    virtual void _onDispose() {}

private:
    bool _disposed = false;
};

// Speech: the chapter's paragraphs through the sentence controller. play lasts until the chapter has
// been spoken (or a newer play, a pause or a stop ended it) and throws when a unit could not be heard.
class TtsListenEngine final : public EpubListenEngine {
public:
    explicit TtsListenEngine(TtsService &tts) : _controller(tts) {}

    QCoro::Task<> play(int startUnit, ChapterListenPlan plan, double speed) override;
    void pause() override { _controller.pause(); }
    void resume() override { _controller.resume(); }
    void stop() override { _controller.stop(); }
    void setSpeed(double speed) override { _controller.setSpeed(speed); }

private:
    EpubTtsController _controller;
};

// Narration: the overlay's segments one after another through the audio service. play returns once
// the first segment is heard; the following ones are started as each clip ends.
class MediaOverlayListenEngine final : public EpubListenEngine {
public:
    using BookGetter = std::function<const epub::ParsedEpub *()>;

    MediaOverlayListenEngine(BookGetter book, EpubMediaOverlayAudioService &audio);

    QCoro::Task<> play(int startUnit, ChapterListenPlan plan, double speed) override;
    void pause() override { _audio.pause(); }
    void resume() override { _audio.resume(); }
    void stop() override;
    void setSpeed(double speed) override;

private:
    void _onDispose() override;
    void _handleSegmentCompleted(int clipToken);
    QCoro::Task<> _advance();

    BookGetter _book;
    EpubMediaOverlayAudioService &_audio;
    QMetaObject::Connection _completionSubscription;
    std::optional<epub::EpubMediaOverlay> _overlay;
    int _segmentIndex = 0;
    // The clip whose end moves on to the next segment; ends of other clips are stale.
    int _expectedClip = -1;
    bool _handling = false;
    // Numbers the runs of _advance, so that one overtaken by a newer play leaves the flag alone.
    int _advanceRun = 0;
    // An end of the expected clip that arrived while the previous one was still being handled.
    bool _pendingCompletion = false;
    double _speed = 1.0;
};

struct EpubListenEngines {
    // A TtsListenEngine and a MediaOverlayListenEngine (tests give scripted ones).
    std::shared_ptr<EpubListenEngine> tts;
    std::shared_ptr<EpubListenEngine> mediaOverlay;
};

// The open book as read-aloud sees it: its package and its chapters' spoken units.
struct EpubListenContext {
    epub::ParsedEpub parsedEpub;
    std::function<std::vector<TtsParagraph>(int chapterIndex)> paragraphsForChapter;
};

enum class EpubListenStatus { idle, loading, playing, paused, error };
enum class EpubListenSource { tts, originalAudio };

struct EpubListenState {
    EpubListenStatus status = EpubListenStatus::idle;
    EpubListenSource currentSource = EpubListenSource::tts;
    int chapterIndex = 0;
    int unitIndex = 0;
    double speed = 1.0;
    // How many times reading aloud reached the end of the book.
    int completionTick = 0;
    std::optional<QString> errorMessage;

    struct Changes {
        std::optional<EpubListenStatus> status = {};
        std::optional<EpubListenSource> currentSource = {};
        std::optional<int> chapterIndex = {};
        std::optional<int> unitIndex = {};
        std::optional<double> speed = {};
        std::optional<int> completionTick = {};
        std::optional<QString> errorMessage = {};
        bool clearError = false;
    };
    EpubListenState copyWith(const Changes &changes) const;

    bool operator==(const EpubListenState &) const = default;
};

// The reader publishes its engines and its book here (and clears them when it closes).
using EpubListenEnginesNotifier = Notifier<std::shared_ptr<const EpubListenEngines>>;
using EpubListenContextNotifier = Notifier<std::shared_ptr<const EpubListenContext>>;

inline const Provider<EpubListenEnginesNotifier> epubListenEnginesProvider{
    [](ProviderContainer &) { return std::make_shared<EpubListenEnginesNotifier>(); }};
inline const Provider<EpubListenContextNotifier> epubListenContextProvider{
    [](ProviderContainer &) { return std::make_shared<EpubListenContextNotifier>(); }};
inline const Provider<EpubMediaOverlayAudioService> epubMediaOverlayAudioServiceProvider{
    [](ProviderContainer &) { return std::make_shared<EpubMediaOverlayAudioService>(); }};

// What is read aloud, from which source, where and how fast. Chooses and caches a plan per chapter,
// drives the matching engine, follows its unit and chapter-end events (applied after the current event,
// and only while they belong to the plan being played), moves on through the book, and falls back from
// narration to speech for a chapter whose narration cannot be played.
class EpubListenNotifier : public Notifier<EpubListenState> {
public:
    // The engines and the book are read at each use: the reader publishes them after this is made.
    EpubListenNotifier(EpubListenEnginesNotifier &engines, EpubListenContextNotifier &context)
        : _publishedEngines(engines), _publishedContext(context) {}

    QCoro::Task<> start(int chapterIndex, int charOffset);
    void stop();
    // Pauses while playing; while paused, continues (speech speaks the current unit again).
    QCoro::Task<> pauseOrResume();
    QCoro::Task<> playNext();
    QCoro::Task<> playPrevious();
    void setSpeed(double speed);
    void resetForNewBook();
    // The chapter's plan, made on first request: its narration when it has segments, else speech.
    const ChapterListenPlan &planFor(int chapterIndex);

private:
    QCoro::Task<> _playPlan(ChapterListenPlan plan, int unitIndex);
    QCoro::Task<> _advanceToNextChapter();
    QCoro::Task<> _advanceToPreviousChapter();
    void _finishPlayback();
    void _cancelSubscriptions();
    const EpubListenEngines &_engines();
    const EpubListenContext &_context();

    EpubListenEnginesNotifier &_publishedEngines;
    EpubListenContextNotifier &_publishedContext;
    std::shared_ptr<EpubListenEngine> _currentEngine;
    // Events of the engine are applied only while they carry the current subscription's number.
    int _subscription = 0;
    std::vector<QMetaObject::Connection> _connections;
    std::map<int, ChapterListenPlan> _plans;
};

inline const Provider<EpubListenNotifier> epubListenProvider{[](ProviderContainer &c) {
    return std::make_shared<EpubListenNotifier>(c.read(epubListenEnginesProvider),
                                                c.read(epubListenContextProvider));
}};

} // namespace pagora
