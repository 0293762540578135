#pragma once

#include <QCoro/QCoroTask>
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
};

// Opens the speech engine over Qt TextToSpeech (speech-dispatcher, else flite). This blocks for
// seconds when speech-dispatcher has to start its daemon: call it on a worker thread. The engine
// it gives belongs to the application's thread.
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

    // Opens the engine on a worker (nothing waits for it), then installs the engine's handlers and
    // checks for a Chinese voice; logs each step. Never throws.
    QCoro::Task<> initTts();
    // Checks for a Chinese voice and sets the normal voice settings; stores and returns the status.
    // Never throws. Without an opened engine the status stays uninitialized.
    Status checkStatus();

    // Speaks one text and completes when the engine reports its end, or when stop() or pause() ended
    // it. Completes with the failure's text when nothing could be heard: no voice, the engine refused
    // the text, it reported an error, or the text took longer than the cap (speech is then stopped).
    // An empty text completes at once. Never throws.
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

    bool isSpeaking() const { return _isSpeaking; }
    Status status() const { return _status; }
    static QString statusText(Status status);

signals:
    // isSpeaking changed, or an utterance reached its end.
    void speakingChanged();

private:
    void _endUtterance(std::optional<QString> failure);
    // Waits (without blocking) until done() holds, rechecked at every speakingChanged; false when the
    // time ran out first.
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
    bool _isSpeaking = false;
    // The engine reported a start and not yet the end of that utterance.
    bool _engineBusy = false;
    // The current utterance has been reported started: an end reported before that belongs to the one
    // before it.
    bool _heardStart = false;
    std::optional<QString> _utteranceFailure;
    double _rate = 1.0;
    Status _status = Status::uninitialized;
    std::vector<std::coroutine_handle<>> _waiters;
};

} // namespace pagora
