#include "services/tts_service.h"

#include "core/app_exception.h"
#include "core/worker.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocale>
#include <QPointer>
#include <QTextToSpeech>
#include <QThread>
#include <QTimer>
#include <QVoice>
#include <cmath>

namespace pagora {
namespace {

const QString kChinese = QStringLiteral("zh-CN");
// espeak-ng's Mandarin voice: speech-dispatcher lists it under the C locale, so no Chinese locale
// exists where it is the only Chinese voice.
const QString kMandarinVoice = QStringLiteral("Chinese (Mandarin, latin as English)");

// Qt's rate runs from -1 to 1 with 0 as normal, and each step of 1 about doubles or halves the speed.
double toQtRate(double rate) {
    return rate > 0 ? qBound(-1.0, std::log2(rate), 1.0) : 0.0;
}
// The service's pitch is on a 0.5..2 scale with 1.0 as normal.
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
        return localeFor(tag) || (tag == kChinese && mandarinVoice());
    }

    void setLanguage(const QString &tag) override {
        if (const std::optional<QLocale> locale = localeFor(tag)) {
            _speech->setLocale(*locale);
        } else if (tag == kChinese) {
            if (const std::optional<QVoice> voice = mandarinVoice()) {
                _speech->setLocale(QLocale::c());
                _speech->setVoice(*voice);
            }
        }
    }
    void setSpeechRate(double rate) override { _speech->setRate(toQtRate(rate)); }
    void setVolume(double volume) override { _speech->setVolume(qBound(0.0, volume, 1.0)); }
    void setPitch(double pitch) override { _speech->setPitch(toQtPitch(pitch)); }

    int speak(const QString &text) override {
        if (_speech->state() == QTextToSpeech::Error) {
            return 0;
        }
        _speech->say(text);
        return _speech->state() == QTextToSpeech::Error ? 0 : 1;
    }
    void stop() override { _speech->stop(); }

private:
    std::optional<QLocale> localeFor(const QString &tag) const {
        const QLocale wanted(tag);
        for (const QLocale &locale : _speech->availableLocales()) {
            if (locale.language() == wanted.language() && locale.territory() == wanted.territory()) {
                return locale;
            }
        }
        return std::nullopt;
    }

    // The plain Mandarin voice (not one of its "+variant" forms), looked up among the C locale's voices.
    std::optional<QVoice> mandarinVoice() {
        const QLocale before = _speech->locale();
        _speech->setLocale(QLocale::c());
        std::optional<QVoice> found;
        for (const QVoice &voice : _speech->availableVoices()) {
            if (voice.name() == kMandarinVoice) {
                found = voice;
            }
        }
        _speech->setLocale(before);
        return found;
    }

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

void log(const QString &message) {
    Logger::log(QStringLiteral("[TTS] ") + message);
}

} // namespace

std::unique_ptr<SpeechEngine> openSystemSpeechEngine() {
    return std::make_unique<QtSpeechEngine>();
}

int TtsService::defaultSpeakCap(int length, double rate) {
    const double speed = rate > 0 ? rate : 1.0;
    return int(std::min(10000.0 + 1000.0 * length / speed, 24.0 * 3600 * 1000));
}

TtsService::TtsService(EngineOpener openEngine, SpeakCap cap, int settleMs)
    : _openEngine(std::move(openEngine)), _cap(std::move(cap)), _settleMs(settleMs) {
    connect(this, &TtsService::speakingChanged, this, &TtsService::_wakeWaiters);
}

TtsService::~TtsService() {
    *_alive = false;
}

QString TtsService::statusText(Status status) {
    switch (status) {
    case Status::uninitialized:
        return QStringLiteral("TtsState.uninitialized");
    case Status::ready:
        return QStringLiteral("TtsState.ready");
    case Status::noData:
        return QStringLiteral("TtsState.noData");
    }
    return {};
}

QCoro::Task<> TtsService::initTts() {
    log(QStringLiteral("Initializing service..."));
    const std::shared_ptr<bool> alive = _alive;
    std::unique_ptr<SpeechEngine> engine;
    try {
        EngineOpener open = _openEngine;
        engine = co_await runOnWorker(std::move(open));
    } catch (const std::exception &e) {
        if (*alive) {
            log(QStringLiteral("Status check failed: ") + errorText(e));
        }
        co_return;
    }
    if (!*alive) {
        co_return; // the engine is closed here, on the application's thread
    }
    _engine = std::move(engine);
    _engine->setHandlers({
        .started =
            [this] {
                _engineBusy = true;
                _isSpeaking = true;
                _heardStart = true;
                emit speakingChanged();
            },
        .completed = [this] { _endUtterance(std::nullopt); },
        .cancelled = [this] { _endUtterance(std::nullopt); },
        .error =
            [this](const QString &text) {
                log(QStringLiteral("Error event: ") + text);
                _heardStart = true; // an error ends the current utterance whether or not it started
                _endUtterance(text);
            },
    });
    checkStatus();
}

TtsService::Status TtsService::checkStatus() {
    if (!_engine) {
        return _status;
    }
    try {
        if (!_engine->isLanguageAvailable(kChinese)) {
            _status = Status::noData;
            Logger::log(QStringLiteral("[TTS][Status] Language zh-CN not supported or data missing"));
            return _status;
        }
        _engine->setLanguage(kChinese);
        // The speed last asked for; normal speech until a reader asks for another.
        _engine->setSpeechRate(_rate);
        _engine->setVolume(1.0);
        _engine->setPitch(1.0);
        _status = Status::ready;
        Logger::log(QStringLiteral("[TTS][Status] Ready (Engine: system)"));
    } catch (const std::exception &e) {
        log(QStringLiteral("Status check failed: ") + errorText(e));
        _status = Status::uninitialized;
    }
    return _status;
}

void TtsService::_endUtterance(std::optional<QString> failure) {
    _engineBusy = false;
    // An end reported before the current text was reported started is the previous text's.
    if (_isSpeaking && _heardStart) {
        _utteranceFailure = std::move(failure);
        _isSpeaking = false;
    }
    emit speakingChanged();
}

QCoro::Task<bool> TtsService::_waitUntil(std::function<bool()> done, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0) {
            co_return false;
        }
        QTimer::singleShot(std::chrono::milliseconds(left), this, &TtsService::_wakeWaiters);
        co_await Wakeup{this};
    }
    co_return true;
}

void TtsService::_wakeWaiters() {
    for (std::coroutine_handle<> handle : std::exchange(_waiters, {})) {
        QMetaObject::invokeMethod(
            this, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
}

QCoro::Task<std::optional<QString>> TtsService::speak(QString text) {
    if (text.isEmpty()) {
        co_return std::nullopt;
    }
    if (_status != Status::ready && checkStatus() != Status::ready) {
        log(QStringLiteral("Speak aborted: service not ready (") + statusText(_status) + QStringLiteral(")"));
        co_return QStringLiteral("speech unavailable (") + statusText(_status) + QStringLiteral(")");
    }
    QPointer<TtsService> self(this);
    if (_engineBusy) {
        // The engine reports the end of what it was saying late, after a new text has started: end it
        // first, so that its end cannot be taken for the new text's.
        _engine->stop();
        co_await _waitUntil([this] { return !_engineBusy; }, _settleMs);
        if (!self) {
            co_return std::nullopt;
        }
    }
    _isSpeaking = true;
    _heardStart = false;
    _utteranceFailure.reset();
    emit speakingChanged();
    int answer = 0;
    try {
        answer = _engine->speak(text);
    } catch (const std::exception &e) {
        log(QStringLiteral("Native speak() crashed: ") + errorText(e));
        _isSpeaking = false;
        emit speakingChanged();
        co_return QStringLiteral("speech failed: ") + errorText(e);
    }
    if (answer != 1) {
        log(QStringLiteral("Native speak() failed (code %1)").arg(answer));
        _isSpeaking = false;
        emit speakingChanged();
        co_return QStringLiteral("speech refused (code %1)").arg(answer);
    }
    const int cap = _cap(int(text.size()), _rate);
    const bool ended = co_await _waitUntil([this] { return !_isSpeaking; }, cap);
    if (!self) {
        co_return std::nullopt;
    }
    if (!ended) {
        // Nothing reported an end: nothing is known to have been heard.
        _engine->stop();
        _isSpeaking = false;
        emit speakingChanged();
        log(QStringLiteral("Speak cycle finished (isSpeaking=false), no end within %1 ms").arg(cap));
        co_return QStringLiteral("speech did not end within %1 s").arg(cap / 1000.0, 0, 'f', 1);
    }
    log(QStringLiteral("Speak cycle finished (isSpeaking=false)"));
    co_return std::exchange(_utteranceFailure, std::nullopt);
}

void TtsService::stop() {
    if (_engine) {
        _engine->stop();
    }
    _isSpeaking = false;
    _utteranceFailure.reset();
    emit speakingChanged();
}

void TtsService::pause() {
    stop();
}

void TtsService::setRate(double rate) {
    _rate = rate > 0 && std::isfinite(rate) ? rate : 1.0;
    if (_engine && _status == Status::ready) {
        _engine->setSpeechRate(_rate);
    }
}

} // namespace pagora
