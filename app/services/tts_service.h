#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

namespace pagora {

// The system's speech engine as the reading services see it. Rates, pitches and volumes are on the
// scale the reading services use: rate 0.5 and pitch 1.0 are the engine's normal speech.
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
};

// Opens the speech engine over Qt TextToSpeech (speech-dispatcher, else flite). This blocks for
// seconds when speech-dispatcher has to start its daemon: call it on a worker thread. The engine
// it gives belongs to the application's thread.
std::unique_ptr<SpeechEngine> openSystemSpeechEngine();

// The one text-to-speech service of the process. For now it only prepares the engine; reading
// aloud builds on it.
class TtsService {
public:
    enum class Status { uninitialized, noData, ready };
    // Opens the engine; runs on a worker thread, so it may block. May throw.
    using EngineOpener = std::function<std::unique_ptr<SpeechEngine>()>;

    explicit TtsService(EngineOpener openEngine);
    ~TtsService();

    // Opens the engine on a worker (nothing waits for it), then installs the engine's handlers and
    // checks for a Chinese voice; logs each step. Never throws.
    QCoro::Task<> initTts();

    bool isSpeaking() const { return _isSpeaking; }
    Status status() const { return _status; }

private:
    EngineOpener _openEngine;
    std::unique_ptr<SpeechEngine> _engine;
    // Tells a preparation still waiting for its engine whether the service is still there.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    bool _isSpeaking = false;
    Status _status = Status::uninitialized;
};

} // namespace pagora
