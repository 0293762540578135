#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pagora {

// The system's speech engine as the reading services see it. Rates are speed multipliers (1.0 is the
// engine's normal speech, 2.0 twice as fast); pitch 1.0 and volume 1.0 are the engine's normal.
class SpeechEngine {
public:
    struct Handlers {
        std::function<void()> started;
        std::function<void()> completed;
        std::function<void()> cancelled;
        std::function<void(const QString &)> error;
    };

    virtual ~SpeechEngine() = default;

    virtual void setHandlers(Handlers handlers) = 0;
    // Whether a voice for the BCP 47 tag ("zh-CN") exists. May throw when the engine is unusable.
    virtual bool isLanguageAvailable(const QString &tag) = 0;
    virtual void setLanguage(const QString &tag) = 0;
    virtual void setSpeechRate(double rate) = 0;
    virtual void setVolume(double volume) = 0;
    virtual void setPitch(double pitch) = 0;
    // Starts speaking; 1 when the engine took the text. The handlers then report its start and end.
    virtual int speak(const QString &text) = 0;
    // Ends what is being spoken; the engine reports the end through the handlers.
    virtual void stop() = 0;
    // The voice Chinese is read with and the engine offering it, for the log; empty when not known.
    virtual QString voiceDescription() const { return {}; }
};

// A voice as an engine lists it: its name and the locale the engine places it in.
struct VoiceListing {
    QString name;
    QLocale locale;
};

// The voice to read Simplified Chinese with, as an index into what an engine lists, or -1 when none
// will do. A voice placed in China comes first, then one of Chinese in another region, then one whose
// name says Mandarin: speech-dispatcher lists espeak-ng's Mandarin under the code "cmn", which Qt
// cannot place, so it comes with the C locale and only its name tells. A plain voice beats its
// "+variant" forms; among equals the first name in alphabetical order wins. Cantonese and other
// Chinese languages do not count.
int mandarinVoiceIndex(const QList<VoiceListing> &voices);

// Opens the speech engine over Qt TextToSpeech: the first engine that offers a Mandarin voice
// (speech-dispatcher, flite), else the first that works. This blocks for seconds when
// speech-dispatcher has to start its daemon: call it on a worker thread. The engine it gives belongs
// to the application's thread.
std::unique_ptr<SpeechEngine> openSystemSpeechEngine();

// The one text-to-speech service of the process: a Chinese voice, one text at a time, and a speak
// that completes when the engine reports the end of what it said. Everything on the UI thread.
class TtsService : public QObject {
    Q_OBJECT
public:
    enum class Status { uninitialized, ready, noData };
    // Opens the engine; runs on a worker thread, so it may block. May throw.
    using EngineOpener = std::function<std::unique_ptr<SpeechEngine>()>;
    // How long one text may take before its speaking counts as failed, in ms, for its length in UTF-16
    // code units at a speed multiplier.
    using SpeakCap = std::function<int(int length, double rate)>;
    // The default cap: 10 s, plus 1 s per character at normal speed.
    static int defaultSpeakCap(int length, double rate);

    explicit TtsService(EngineOpener openEngine, SpeakCap cap = defaultSpeakCap, int settleMs = 1000);
    ~TtsService() override;

    // What a speak completes with when no Chinese voice is installed.
    static QString noVoiceFailure();

    // Opens the engine on a worker (nothing waits for it), then installs the engine's handlers and
    // checks for a Chinese voice; logs each step. Never throws. A speak made meanwhile waits for it.
    QCoro::Task<> initTts();
    // Checks for a Chinese voice and sets the normal voice settings; stores and returns the status.
    // Never throws. Without an opened engine the status stays uninitialized.
    Status checkStatus();

    // Speaks one text and completes when the engine reports its end (nullopt), or with the reason it
    // was not heard to its end: no voice, the engine refused the text or reported an error, stop() or
    // pause() ended it, a newer speak replaced it, or it took longer than the cap (speech is then
    // stopped). Each text ends once. An empty text completes at once. Never throws.
    QCoro::Task<std::optional<QString>> speak(QString text);
    // Ends what is being spoken; a waiting speak completes at once.
    void stop();
    // The same as stop: the engine's own pause leaves some engines stuck speaking, so speech that is
    // paused is spoken again from the start of its text.
    void pause();
    // Nothing to continue: see pause.
    void resume() {}
    // The speed multiplier of the following texts (1.0 normal).
    void setRate(double rate);

    // A text has been given to the engine and has not ended yet.
    bool isSpeaking() const { return _current && !_current->ended; }
    Status status() const { return _status; }
    static QString statusText(Status status);

signals:
    // isSpeaking changed, or an utterance reached its end.
    void speakingChanged();

private:
    // One text given to the engine, as its speak waits for it.
    struct Utterance {
        bool ended = false;
        // The engine reported its start: an end reported before that belongs to the text before it.
        bool started = false;
        std::optional<QString> failure;
    };
    // Ends the utterance once (nothing when it has ended already) and wakes the waits.
    void _end(const std::shared_ptr<Utterance> &utterance, std::optional<QString> failure);
    // Waits (without blocking) until done() holds, rechecked each time the service wakes its waits
    // (an utterance ended, the engine reported, the engine was opened); false when the time ran out
    // first. One timer per wait, a child of the service while the wait lasts; a wait never re-arms it.
    // Callers pass a named function: GCC 12 destroys a temporary made inside co_await twice.
    QCoro::Task<bool> _waitUntil(std::function<bool()> done, int timeoutMs);
    // Resumes every waiting _waitUntil after the current event.
    void _wakeWaiters();
    struct Wakeup {
        TtsService *service;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { service->_waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };

    EngineOpener _openEngine;
    SpeakCap _cap;
    int _settleMs;
    std::unique_ptr<SpeechEngine> _engine;
    // Tells a preparation still waiting for its engine whether the service is still there.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    // The engine is being opened on a worker.
    bool _opening = false;
    // The text last given to the engine.
    std::shared_ptr<Utterance> _current;
    // Numbers the speak calls: a speak that waited for the engine gives way to a newer one.
    int _speakCalls = 0;
    // The engine reported a start and not yet the end of that utterance.
    bool _engineBusy = false;
    double _rate = 1.0;
    Status _status = Status::uninitialized;
    std::vector<std::coroutine_handle<>> _waiters;
};

} // namespace pagora
