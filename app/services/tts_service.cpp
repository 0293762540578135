#include "services/tts_service.h"

#include "core/app_exception.h"
#include "core/worker.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTextToSpeech>
#include <QThread>

namespace pagora {
namespace {

const QString kChinese = QStringLiteral("zh-CN");

// Qt's rate and pitch run from -1 to 1 with 0 as normal; the service's normal rate is 0.5 (on a
// 0..1 scale) and its normal pitch 1.0 (on a 0.5..2 scale).
double toQtRate(double rate) {
    return qBound(-1.0, (rate - 0.5) * 2.0, 1.0);
}
double toQtPitch(double pitch) {
    return qBound(-1.0, pitch - 1.0, 1.0);
}

class QtSpeechEngine final : public SpeechEngine {
public:
    QtSpeechEngine() : _speech(openEngine()) {
        QObject::connect(_speech.get(), &QTextToSpeech::stateChanged, _speech.get(),
                         [this](QTextToSpeech::State state) {
                             if (state == QTextToSpeech::Speaking) {
                                 _speaking = true;
                                 call(_handlers.started);
                             } else if (state == QTextToSpeech::Ready && _speaking) {
                                 _speaking = false;
                                 call(_handlers.completed);
                             }
                         });
        QObject::connect(_speech.get(), &QTextToSpeech::errorOccurred, _speech.get(),
                         [this](QTextToSpeech::ErrorReason, const QString &text) {
                             _speaking = false;
                             if (_handlers.error) {
                                 _handlers.error(text);
                             }
                         });
        // Opened on a worker; used (and its signals delivered) on the application's thread.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            _speech->moveToThread(app->thread());
        }
    }

    void setHandlers(Handlers handlers) override { _handlers = std::move(handlers); }

    bool isLanguageAvailable(const QString &tag) override {
        if (_speech->state() == QTextToSpeech::Error) {
            throw AppException(_speech->errorString());
        }
        const QLocale wanted(tag);
        for (const QLocale &locale : _speech->availableLocales()) {
            if (locale.language() == wanted.language() && locale.territory() == wanted.territory()) {
                return true;
            }
        }
        return false;
    }

    void setLanguage(const QString &tag) override { _speech->setLocale(QLocale(tag)); }
    void setSpeechRate(double rate) override { _speech->setRate(toQtRate(rate)); }
    void setVolume(double volume) override { _speech->setVolume(qBound(0.0, volume, 1.0)); }
    void setPitch(double pitch) override { _speech->setPitch(toQtPitch(pitch)); }

private:
    // The first engine that starts: speech-dispatcher when its daemon runs, else flite (which has
    // no Chinese voice), else the default one in its error state.
    static std::unique_ptr<QTextToSpeech> openEngine() {
        auto preferred = std::make_unique<QTextToSpeech>();
        if (preferred->state() != QTextToSpeech::Error) {
            return preferred;
        }
        for (const QString &engine : QTextToSpeech::availableEngines()) {
            if (engine == preferred->engine()) {
                continue;
            }
            auto other = std::make_unique<QTextToSpeech>(engine);
            if (other->state() != QTextToSpeech::Error) {
                return other;
            }
        }
        return preferred;
    }

    static void call(const std::function<void()> &f) {
        if (f) {
            f();
        }
    }

    std::unique_ptr<QTextToSpeech> _speech;
    Handlers _handlers;
    bool _speaking = false;
};

} // namespace

std::unique_ptr<SpeechEngine> openSystemSpeechEngine() {
    return std::make_unique<QtSpeechEngine>();
}

TtsService::TtsService(EngineOpener openEngine) : _openEngine(std::move(openEngine)) {}

TtsService::~TtsService() {
    *_alive = false;
}

QCoro::Task<> TtsService::initTts() {
    Logger::log(QStringLiteral("[TTS] Initializing service..."));
    const std::shared_ptr<bool> alive = _alive;
    std::unique_ptr<SpeechEngine> engine;
    try {
        EngineOpener open = _openEngine;
        engine = co_await runOnWorker(std::move(open));
    } catch (const std::exception &e) {
        if (*alive) {
            Logger::log(QStringLiteral("[TTS] Status check failed: ") + errorText(e));
        }
        co_return;
    }
    if (!*alive) {
        co_return; // the engine is closed here, on the application's thread
    }
    _engine = std::move(engine);
    _engine->setHandlers({
        .started = [this] { _isSpeaking = true; },
        .completed = [this] { _isSpeaking = false; },
        .cancelled = [this] { _isSpeaking = false; },
        .error =
            [this](const QString &text) {
                Logger::log(QStringLiteral("[TTS] Error event: ") + text);
                _isSpeaking = false;
            },
    });
    try {
        if (!_engine->isLanguageAvailable(kChinese)) {
            _status = Status::noData;
            Logger::log(QStringLiteral("[TTS][Status] Language zh-CN not supported or data missing"));
            co_return;
        }
        _engine->setLanguage(kChinese);
        _engine->setSpeechRate(0.5);
        _engine->setVolume(1.0);
        _engine->setPitch(1.0);
        _status = Status::ready;
        Logger::log(QStringLiteral("[TTS][Status] Ready (Engine: system)"));
    } catch (const std::exception &e) {
        Logger::log(QStringLiteral("[TTS] Status check failed: ") + errorText(e));
        _status = Status::uninitialized;
    }
}

} // namespace pagora
