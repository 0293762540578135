/*
 * Reads a book aloud by turning each chapter into a plan, handing the plan to the speech or
 * narration engine and following that engine's signals through the spine. A request goes from
 * EpubListenNotifier through planFor to _playPlan, which connects to the engine, shows the loading
 * state and awaits play. Unit starts come back as state updates, and a chapter's end starts the
 * next chapter that has units. Much of this overlaps in time, so counters mark what is current:
 * the notifier numbers its subscriptions, and the narration engine compares clip tokens and run
 * numbers. Code that continues after a co_await must check them before it touches shared state.
 */
#include "listen/epub_listen_provider.h"

#include "core/app_exception.h"
#include "core/task.h"

#include <QPointer>
#include <cstdio>
#include <stdexcept>

namespace pagora {

int planChapterIndex(const ChapterListenPlan &plan) {
    return std::visit([](const auto &p) { return p.chapterIndex; }, plan);
}

int planUnitCount(const ChapterListenPlan &plan) {
    if (const auto *tts = std::get_if<TtsChapterPlan>(&plan)) {
        return int(tts->paragraphs.size());
    }
    return int(std::get<OriginalAudioChapterPlan>(plan).overlay.segments.size());
}

// --- engines

void EpubListenEngine::dispose() {
    if (_disposed) {
        return;
    }
    // Set before the hook runs, so that nothing is emitted from inside _onDispose and a second
    // call returns at once.
    _disposed = true;
    _onDispose();
}

void EpubListenEngine::_emitUnit(int unitIndex) {
    if (!_disposed) {
        emit unitChanged(unitIndex);
    }
}

void EpubListenEngine::_emitCompleted() {
    if (!_disposed) {
        emit chapterCompleted();
    }
}

QCoro::Task<> TtsListenEngine::play(int startUnit, ChapterListenPlan plan, double speed) {
    auto *tts = std::get_if<TtsChapterPlan>(&plan);
    if (!tts) {
        throw std::invalid_argument("TtsListenEngine requires TtsChapterPlan");
    }
    _controller.setSpeed(speed);
    std::optional<QString> failure;
    EpubTtsController::UnitStart onUnitStart = [this](int index) { _emitUnit(index); };
    EpubTtsController::Complete onComplete = [this] { _emitCompleted(); };
    // The controller reports an error through this callback, which only records it; it is thrown
    // once the await has returned. The reference stays valid because failure lives in this
    // coroutine's frame until then.
    EpubTtsController::Error onError = [&failure](const QString &text) { failure = text; };
    co_await _controller.play(std::move(tts->paragraphs), startUnit, std::move(onUnitStart),
                              std::move(onComplete), std::move(onError));
    if (failure) {
        throw AppException(*failure);
    }
}

MediaOverlayListenEngine::MediaOverlayListenEngine(BookGetter book, EpubMediaOverlayAudioService &audio)
    : _book(std::move(book)), _audio(audio) {
    _completionSubscription = connect(&_audio, &EpubMediaOverlayAudioService::completed, this,
                                      &MediaOverlayListenEngine::_handleSegmentCompleted);
}

QCoro::Task<> MediaOverlayListenEngine::play(int startUnit, ChapterListenPlan plan, double speed) {
    auto *audioPlan = std::get_if<OriginalAudioChapterPlan>(&plan);
    if (!audioPlan) {
        throw std::invalid_argument("MediaOverlayListenEngine requires OriginalAudioChapterPlan");
    }
    const epub::ParsedEpub *book = _book();
    if (!book) {
        throw AppException(QStringLiteral("parsed_epub_missing"));
    }
    // The clamp below needs at least one segment, as its upper bound would otherwise be -1. The
    // checks come before any member changes, so a rejected plan leaves the earlier playback state
    // as it was.
    if (audioPlan->overlay.segments.empty()) {
        throw AppException(QStringLiteral("overlay_segments_empty"));
    }
    _overlay = std::move(audioPlan->overlay);
    _speed = speed;
    // With 5 segments a start unit of 12 becomes 4, and -1 becomes 0.
    _segmentIndex = std::clamp(startUnit, 0, int(_overlay->segments.size()) - 1);
    _pendingCompletion = false;
    _handling = false;
    // Overtakes an _advance still waiting for its segment: it sees another run number when it
    // wakes, stops, and leaves _handling to its successor.
    ++_advanceRun;
    const int index = _segmentIndex;
    QPointer<MediaOverlayListenEngine> self(this);
    // A QCoro task runs at once up to its first suspension, so playSegment has already raised the
    // clip token when it is read on the next line. Reading it only after the await could pick up
    // the token of a newer clip.
    QCoro::Task<> started = _audio.playSegment(*book, _overlay->segments[size_t(index)], speed);
    const int clip = _expectedClip = _audio.clipToken();
    co_await std::move(started);
    // While this waited, the engine may have been destroyed, stop may have cleared the overlay, or
    // another clip may have taken over. self is tested first because the other tests read members.
    if (self && _overlay && clip == _expectedClip) {
        _emitUnit(index);
    }
}

void MediaOverlayListenEngine::stop() {
    // Cleared first: an end of a clip that arrives after this is ignored.
    _overlay.reset();
    _pendingCompletion = false;
    _audio.stop();
}

void MediaOverlayListenEngine::setSpeed(double speed) {
    _speed = speed;
    _audio.setSpeed(speed);
}

void MediaOverlayListenEngine::_onDispose() {
    disconnect(_completionSubscription);
}

void MediaOverlayListenEngine::_handleSegmentCompleted(int clipToken) {
    if (isDisposed() || !_overlay || clipToken != _expectedClip) {
        return; // nothing playing, or the end of a clip that was replaced or stopped
    }
    // Only one _advance may move the segment index at a time. An end arriving while it waits for a
    // start is remembered, and its loop takes another pass.
    if (_handling) {
        _pendingCompletion = true; // handled as soon as the segment before it has started
        return;
    }
    detach(_advance(), QStringLiteral("listen_error"));
}

// Moves on one segment per pass and repeats if the new clip ended before its start had been
// handled. With 3 segments and _segmentIndex at 2, next is 3, so the chapter is reported complete
// and no clip is started.
QCoro::Task<> MediaOverlayListenEngine::_advance() {
    QPointer<MediaOverlayListenEngine> self(this);
    const int run = ++_advanceRun;
    _handling = true;
    do {
        _pendingCompletion = false;
        const int next = _segmentIndex + 1;
        if (next >= int(_overlay->segments.size())) {
            _expectedClip = -1; // the chapter has ended: nothing more moves on
            _emitCompleted();
            break;
        }
        _segmentIndex = next;
        const epub::ParsedEpub *book = _book();
        // Without a book no further segment can be played, so the chapter ends here just as it
        // does after its last segment.
        if (!book) {
            _emitCompleted();
            break;
        }
        int clip = -1;
        bool failed = false;
        try {
            QCoro::Task<> started = _audio.playSegment(*book, _overlay->segments[size_t(next)], _speed);
            clip = _expectedClip = _audio.clipToken();
            co_await std::move(started);
        } catch (const std::exception &) {
            // Only noted here: whether the failure matters depends on the checks below, since the
            // failure of a clip already replaced must not end the chapter now playing.
            failed = true;
        }
        // The engine is gone, so not even _handling may be touched.
        if (!self) {
            co_return;
        }
        if (!_overlay || clip != _expectedClip || run != _advanceRun) {
            break; // stopped, or a newer play took over
        }
        if (failed) {
            _emitCompleted(); // a segment that cannot be played ends the chapter
            break;
        }
        _emitUnit(next);
    } while (_pendingCompletion && _overlay);
    // An overtaken run must not clear the flag, because a newer _advance may have set it, and
    // clearing it would let two runs move the index at once.
    if (run == _advanceRun) {
        _handling = false;
    }
}

// --- state

EpubListenState EpubListenState::copyWith(const Changes &c) const {
    EpubListenState next = *this;
    next.status = c.status.value_or(status);
    next.currentSource = c.currentSource.value_or(currentSource);
    next.chapterIndex = c.chapterIndex.value_or(chapterIndex);
    next.unitIndex = c.unitIndex.value_or(unitIndex);
    next.speed = c.speed.value_or(speed);
    next.completionTick = c.completionTick.value_or(completionTick);
    // An empty errorMessage means "unchanged", so removing the message needs this separate flag,
    // which wins if both are given.
    if (c.clearError) {
        next.errorMessage.reset();
    } else if (c.errorMessage) {
        next.errorMessage = c.errorMessage;
    }
    return next;
}

// --- state machine

const EpubListenEngines &EpubListenNotifier::_engines() {
    const auto &engines = _publishedEngines.state();
    if (!engines) {
        throw std::logic_error("epubListenEnginesProvider not initialized");
    }
    return *engines;
}

const EpubListenContext &EpubListenNotifier::_context() {
    const auto &context = _publishedContext.state();
    if (!context) {
        throw std::logic_error("epubListenContextProvider not initialized");
    }
    return *context;
}

const ChapterListenPlan &EpubListenNotifier::planFor(int chapterIndex) {
    // A cached plan wins over the book's overlay. That is how a chapter that fell back to speech
    // stays with speech until resetForNewBook.
    if (auto it = _plans.find(chapterIndex); it != _plans.end()) {
        return it->second;
    }
    const EpubListenContext &context = _context();
    const auto overlay = context.parsedEpub.mediaOverlays.find(chapterIndex);
    ChapterListenPlan plan =
        overlay != context.parsedEpub.mediaOverlays.end() && !overlay->second.segments.empty()
            ? ChapterListenPlan(OriginalAudioChapterPlan{chapterIndex, overlay->second})
            : ChapterListenPlan(TtsChapterPlan{chapterIndex, context.paragraphsForChapter(chapterIndex)});
    // Adding other chapters to a std::map leaves this reference valid, but clearing the map ends
    // it and a fallback replaces the plan behind it. _playPlan therefore takes its plan by value,
    // as it is suspended while playing.
    return _plans.emplace(chapterIndex, std::move(plan)).first->second;
}

void EpubListenNotifier::_cancelSubscriptions() {
    // Disconnecting stops new signals but does not withdraw calls already queued; the raised
    // number makes those drop out when they run.
    ++_subscription;
    for (const QMetaObject::Connection &connection : _connections) {
        disconnect(connection);
    }
    _connections.clear();
}

QCoro::Task<> EpubListenNotifier::start(int chapterIndex, int charOffset) {
    const ChapterListenPlan &plan = planFor(chapterIndex);
    // The character offset picks a paragraph for speech only; narration starts at its first
    // segment.
    const int unit = std::holds_alternative<TtsChapterPlan>(plan)
                         ? EpubTtsController::findNearestParagraphIndex(
                               std::get<TtsChapterPlan>(plan).paragraphs, charOffset)
                         : 0;
    co_await _playPlan(plan, unit);
}

QCoro::Task<> EpubListenNotifier::_playPlan(ChapterListenPlan plan, int unitIndex) {
    const bool narration = std::holds_alternative<OriginalAudioChapterPlan>(plan);
    const EpubListenEngines &engines = _engines();
    // Holding a shared_ptr keeps the engine alive through the await below, even if the reader
    // clears the published engines meanwhile.
    const std::shared_ptr<EpubListenEngine> engine = narration ? engines.mediaOverlay : engines.tts;
    // Only a different engine is stopped here; the same one is simply given the new plan by play.
    if (_currentEngine && _currentEngine != engine) {
        _currentEngine->stop();
    }
    _cancelSubscriptions();
    _currentEngine = engine;
    // Must be read after _cancelSubscriptions has raised it. The lambdas compare it when the
    // queued call runs: an event sent under 5 is dropped if a stop has made the number 6 by then.
    const int subscription = _subscription;
    const int chapter = planChapterIndex(plan);
    const EpubListenSource source = narration ? EpubListenSource::originalAudio : EpubListenSource::tts;
    // Engine events are applied after the current event, and only while this plan is the one playing.
    _connections.push_back(connect(
        engine.get(), &EpubListenEngine::unitChanged, this, [this, subscription, chapter, source](int unit) {
            QMetaObject::invokeMethod(
                this,
                [this, subscription, chapter, source, unit] {
                    if (subscription == _subscription) {
                        setState(state().copyWith({.status = EpubListenStatus::playing,
                                                   .currentSource = source,
                                                   .chapterIndex = chapter,
                                                   .unitIndex = unit,
                                                   .clearError = true}));
                    }
                },
                Qt::QueuedConnection);
        }));
    _connections.push_back(
        connect(engine.get(), &EpubListenEngine::chapterCompleted, this, [this, subscription] {
            QMetaObject::invokeMethod(
                this,
                [this, subscription] {
                    if (subscription == _subscription) {
                        detach(_advanceToNextChapter(), QStringLiteral("listen_error"));
                    }
                },
                Qt::QueuedConnection);
        }));
    setState(state().copyWith({.status = EpubListenStatus::loading,
                               .currentSource = source,
                               .chapterIndex = chapter,
                               .unitIndex = unitIndex,
                               .clearError = true}));
    QPointer<EpubListenNotifier> self(this);
    std::optional<QString> failure;
    try {
        // For speech this waits until the chapter has been spoken, for narration only until the
        // first segment has started. The connections must therefore be in place before it, and
        // unit events arrive while it is suspended.
        co_await engine->play(unitIndex, plan, state().speed);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!self || !failure || subscription != _subscription) {
        co_return; // played, or a newer plan, a stop or a pause took over
    }
    // Events of the failed plan still queued (its first unit's start) must not show it playing.
    _cancelSubscriptions();
    if (narration) {
        std::fprintf(stderr, "[Listen][Fallback] chapter=%d reason=%s\n", chapter, qPrintable(*failure));
        // The cached plan is replaced, so later visits to this chapter go straight to speech. It
        // starts at 0 because unitIndex counted segments, not paragraphs. The nested call cannot
        // fall back again, since its plan is speech; if that fails too, the error state is set.
        TtsChapterPlan speech{chapter, _context().paragraphsForChapter(chapter)};
        _plans.insert_or_assign(chapter, ChapterListenPlan(speech));
        if (!speech.paragraphs.empty()) {
            co_await _playPlan(ChapterListenPlan(std::move(speech)), 0);
            co_return;
        }
    }
    // Chapter and unit are kept, so playNext and playPrevious can still move on from the place
    // that failed.
    setState(state().copyWith({.status = EpubListenStatus::error, .errorMessage = *failure}));
}

QCoro::Task<> EpubListenNotifier::_advanceToNextChapter() {
    const int count = int(_context().parsedEpub.spine.size());
    // Chapters without units are skipped: from chapter 7 of 10, with 8 empty, playback goes on at
    // unit 0 of chapter 9. If none is left, the book is finished.
    for (int index = state().chapterIndex + 1; index < count; ++index) {
        const ChapterListenPlan &plan = planFor(index);
        if (planUnitCount(plan) > 0) {
            co_await _playPlan(plan, 0);
            co_return;
        }
    }
    _finishPlayback();
}

QCoro::Task<> EpubListenNotifier::_advanceToPreviousChapter() {
    for (int index = state().chapterIndex - 1; index >= 0; --index) {
        const ChapterListenPlan &plan = planFor(index);
        if (const int units = planUnitCount(plan); units > 0) {
            // Going backwards lands on the chapter's last unit, 11 of 12 units counted from 0. If
            // no earlier chapter has units, nothing is called and the current playback goes on.
            co_await _playPlan(plan, units - 1);
            co_return;
        }
    }
}

void EpubListenNotifier::_finishPlayback() {
    if (_currentEngine) {
        _currentEngine->stop();
    }
    _cancelSubscriptions();
    _currentEngine.reset();
    // The raised tick is what tells the end of the book from a stop, as both leave the status
    // idle.
    setState(state().copyWith({.status = EpubListenStatus::idle,
                               .completionTick = state().completionTick + 1,
                               .clearError = true}));
}

void EpubListenNotifier::stop() {
    if (_currentEngine) {
        _currentEngine->stop();
    }
    // Raising the subscription number also makes a _playPlan still waiting in play return without
    // reporting an error.
    _cancelSubscriptions();
    _currentEngine.reset();
    setState(state().copyWith({.status = EpubListenStatus::idle, .clearError = true}));
}

QCoro::Task<> EpubListenNotifier::pauseOrResume() {
    if (!_currentEngine) {
        co_return;
    }
    // Only playing and paused react; during loading or after an error the call changes nothing.
    if (state().status == EpubListenStatus::playing) {
        _currentEngine->pause();
        setState(state().copyWith({.status = EpubListenStatus::paused}));
    } else if (state().status == EpubListenStatus::paused) {
        if (state().currentSource == EpubListenSource::tts) {
            // Speech that was paused is not continued by the engine: the current unit is spoken again.
            co_await _playPlan(planFor(state().chapterIndex), state().unitIndex);
        } else {
            // The subscription has not changed since the pause, so the engine's later events still
            // apply.
            _currentEngine->resume();
            setState(state().copyWith({.status = EpubListenStatus::playing}));
        }
    }
}

QCoro::Task<> EpubListenNotifier::playNext() {
    const ChapterListenPlan &plan = planFor(state().chapterIndex);
    // With 5 units, unit 3 leads to unit 4, and unit 4 leads to the next chapter.
    if (state().unitIndex + 1 < planUnitCount(plan)) {
        co_await _playPlan(plan, state().unitIndex + 1);
    } else {
        co_await _advanceToNextChapter();
    }
}

QCoro::Task<> EpubListenNotifier::playPrevious() {
    if (state().unitIndex >= 1) {
        co_await _playPlan(planFor(state().chapterIndex), state().unitIndex - 1);
    } else {
        co_await _advanceToPreviousChapter();
    }
}

void EpubListenNotifier::setSpeed(double speed) {
    // Stored first because _playPlan takes the speed for each new plan from the state.
    setState(state().copyWith({.speed = speed, .clearError = true}));
    if (_currentEngine) {
        _currentEngine->setSpeed(speed);
    }
    // Both engines get the speed, including the one not in use. They must have been published by
    // now, as _engines() throws otherwise.
    const EpubListenEngines &engines = _engines();
    engines.tts->setSpeed(speed);
    engines.mediaOverlay->setSpeed(speed);
}

void EpubListenNotifier::resetForNewBook() {
    // Plans are keyed by chapter index alone, so without this a new book's chapter 3 would get the
    // old book's plan.
    _plans.clear();
    if (state().status != EpubListenStatus::idle) {
        stop();
    }
}

} // namespace pagora
