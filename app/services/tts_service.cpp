#include "services/tts_service.h"

#include "core/app_exception.h"
#include "core/worker.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QTextToSpeech>
#include <QTimer>
#include <QVoice>
#include <cmath>

namespace pagora {
namespace {

const QString kChinese = QStringLiteral("zh-CN");
// How long a speak waits for the engine that is still being opened.
constexpr int kOpenWaitMs = 30000;

// Qt's rate runs from -1 to 1 with 0 as normal, and each step of 1 about doubles or halves the speed.
double toQtRate(double rate) {
    return rate > 0 ? qBound(-1.0, std::log2(rate), 1.0) : 0.0;
}
// The service's pitch is on a 0.5..2 scale with 1.0 as normal.
double toQtPitch(double pitch) {
    return qBound(-1.0, pitch - 1.0, 1.0);
}

// 0 for a voice placed in China, 1 in another Chinese region, 2 for an unplaced one named Mandarin;
// -1 for any other.
int mandarinRank(const VoiceListing &voice) {
    if (voice.locale.language() == QLocale::Chinese) {
        return voice.locale.territory() == QLocale::China ? 0 : 1;
    }
    const QString name = voice.name.toLower();
    if (voice.locale.language() == QLocale::C &&
        (name.contains(u"mandarin") || name == u"cmn" || name.startsWith(u"cmn+") || name.startsWith(u"cmn-"))) {
        return 2;
    }
    return -1;
}

// One engine of Qt TextToSpeech with the Mandarin voice it offers, if any.
struct OpenedEngine {
    std::unique_ptr<QTextToSpeech> speech;
    std::optional<QVoice> voice;
};

// Opens one engine and looks for its Mandarin voice among the voices of the Chinese locales and of
// the C locale (where Qt puts the voices whose language it cannot place). An engine that reports an
// error may still speak: speech-dispatcher reports one at start when no voice matches the
// application's language ("Failed to initialize default locale and voice."), so its voices decide.
OpenedEngine openEngine(const QString &name) {
    OpenedEngine opened{name.isEmpty() ? std::make_unique<QTextToSpeech>() : std::make_unique<QTextToSpeech>(name),
                        std::nullopt};
    QTextToSpeech &speech = *opened.speech;
    QList<VoiceListing> listings;
    QList<QVoice> voices;
    for (const QLocale &locale : speech.availableLocales()) {
        if (locale.language() != QLocale::Chinese && locale.language() != QLocale::C) {
            continue;
        }
        speech.setLocale(locale);
        for (const QVoice &voice : speech.availableVoices()) {
            listings.append({voice.name(), locale});
            voices.append(voice);
        }
    }
    if (const int index = mandarinVoiceIndex(listings); index >= 0) {
        speech.setLocale(listings[index].locale);
        speech.setVoice(voices[index]);
        opened.voice = voices[index];
    }
    return opened;
}

class QtSpeechEngine final : public SpeechEngine {
public:
    explicit QtSpeechEngine(OpenedEngine opened) : _speech(std::move(opened.speech)), _voice(opened.voice) {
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
        if (tag == kChinese && _voice) {
            return true;
        }
        if (_speech->state() == QTextToSpeech::Error && _speech->availableLocales().isEmpty()) {
            throw AppException(_speech->errorString());
        }
        return false;
    }

    void setLanguage(const QString &tag) override {
        if (tag == kChinese && _voice) {
            _speech->setVoice(*_voice);
        }
    }
    void setSpeechRate(double rate) override { _speech->setRate(toQtRate(rate)); }
    void setVolume(double volume) override { _speech->setVolume(qBound(0.0, volume, 1.0)); }
    void setPitch(double pitch) override { _speech->setPitch(toQtPitch(pitch)); }

    int speak(const QString &text) override {
        // The error an engine reported at start does not stop it once a voice is set (see openEngine).
        if (!_voice && _speech->state() == QTextToSpeech::Error) {
            return 0;
        }
        _speech->say(text);
        return 1;
    }
    void stop() override { _speech->stop(); }
    QString voiceDescription() const override {
        return (_voice ? _voice->name() : QStringLiteral("none")) + QStringLiteral(" (") + _speech->engine() +
               u')';
    }

private:
    static void call(const std::function<void()> &f) {
        if (f) {
            f();
        }
    }

    std::unique_ptr<QTextToSpeech> _speech;
    std::optional<QVoice> _voice;
    Handlers _handlers;
    bool _speaking = false;
};

void log(const QString &message) {
    Logger::log(QStringLiteral("[TTS] ") + message);
}

} // namespace

int mandarinVoiceIndex(const QList<VoiceListing> &voices) {
    int best = -1;
    int bestRank = 0;
    for (int i = 0; i < voices.size(); ++i) {
        const int rank = mandarinRank(voices[i]);
        if (rank < 0) {
            continue;
        }
        // Variants after every plain voice.
        const int ranked = rank + (voices[i].name.contains(u'+') ? 3 : 0);
        if (best < 0 || ranked < bestRank || (ranked == bestRank && voices[i].name < voices[best].name)) {
            best = i;
            bestRank = ranked;
        }
    }
    return best;
}

std::unique_ptr<SpeechEngine> openSystemSpeechEngine() {
    // The default engine first (speech-dispatcher where it is installed), then the others.
    OpenedEngine first = openEngine(QString());
    const QString firstName = first.speech->engine();
    if (first.voice) {
        return std::make_unique<QtSpeechEngine>(std::move(first));
    }
    std::optional<OpenedEngine> working;
    if (first.speech->state() != QTextToSpeech::Error) {
        working = std::move(first);
    }
    for (const QString &name : QTextToSpeech::availableEngines()) {
        if (name == firstName) {
            continue;
        }
        OpenedEngine other = openEngine(name);
        if (other.voice) {
            return std::make_unique<QtSpeechEngine>(std::move(other));
        }
        if (!working && other.speech->state() != QTextToSpeech::Error) {
            working = std::move(other);
        }
    }
    return std::make_unique<QtSpeechEngine>(working ? std::move(*working) : std::move(first));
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

QString TtsService::noVoiceFailure() {
    return QStringLiteral("no Chinese voice (") + statusText(Status::noData) + QStringLiteral(")");
}

QCoro::Task<> TtsService::initTts() {
    log(QStringLiteral("Initializing service..."));
    const std::shared_ptr<bool> alive = _alive;
    std::unique_ptr<SpeechEngine> engine;
    _opening = true;
    try {
        EngineOpener open = _openEngine;
        engine = co_await runOnWorker(std::move(open));
    } catch (const std::exception &e) {
        if (*alive) {
            log(QStringLiteral("Status check failed: ") + errorText(e));
        }
    }
    if (!*alive) {
        co_return; // the engine is closed here, on the application's thread
    }
    _opening = false;
    _wakeWaiters(); // a speak that waits for the engine
    if (!engine) {
        co_return;
    }
    _engine = std::move(engine);
    _engine->setHandlers({
        .started =
            [this] {
                _engineBusy = true;
                if (!_current || _current->ended) {
                    // Speech nobody here asked for (or a late start): it is spoken until it ends.
                    _current = std::make_shared<Utterance>();
                }
                _current->started = true;
                emit speakingChanged();
            },
        .completed =
            [this] {
                _engineBusy = false;
                // An end reported before the current text was reported started is the previous text's.
                if (_current && _current->started) {
                    _end(_current, std::nullopt);
                }
                _wakeWaiters();
            },
        .cancelled =
            [this] {
                _engineBusy = false;
                if (_current && _current->started) {
                    _end(_current, QStringLiteral("speech was cancelled by the speech engine"));
                }
                _wakeWaiters();
            },
        .error =
            [this](const QString &text) {
                log(QStringLiteral("Error event: ") + text);
                _engineBusy = false;
                // An error ends the current text whether or not it started.
                _end(_current, text);
                _wakeWaiters();
            },
    });
    checkStatus();
}

TtsService::Status TtsService::checkStatus() {
    if (!_engine) {
        return _status;
    }
    try {
        const bool available = _engine->isLanguageAvailable(kChinese);
        if (const QString voice = _engine->voiceDescription(); !voice.isEmpty()) {
            log(QStringLiteral("Voice: ") + voice);
        }
        if (!available) {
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

void TtsService::_end(const std::shared_ptr<Utterance> &utterance, std::optional<QString> failure) {
    if (!utterance || utterance->ended) {
        return;
    }
    utterance->ended = true;
    utterance->failure = std::move(failure);
    emit speakingChanged();
}

QCoro::Task<bool> TtsService::_waitUntil(std::function<bool()> done, int timeoutMs) {
    auto expired = std::make_shared<bool>(false);
    QPointer<QTimer> deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, expired] {
        *expired = true;
        _wakeWaiters();
    });
    deadline->start(std::max(0, timeoutMs));
    while (!done() && !*expired) {
        co_await Wakeup{this};
    }
    delete deadline.data();
    co_return done();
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
    QPointer<TtsService> self(this);
    const int call = ++_speakCalls;
    // A text given to the engine before this one has been replaced: its wait ends now.
    _end(_current, QStringLiteral("speech was replaced by a newer text"));
    if (_opening) {
        const std::function<bool()> opened = [this] { return !_opening; };
        co_await _waitUntil(opened, kOpenWaitMs);
        if (!self) {
            co_return std::nullopt;
        }
    }
    if (_status != Status::ready && checkStatus() != Status::ready) {
        log(QStringLiteral("Speak aborted: service not ready (") + statusText(_status) + QStringLiteral(")"));
        if (_status == Status::noData) {
            co_return noVoiceFailure();
        }
        co_return QStringLiteral("speech unavailable (") + statusText(_status) + QStringLiteral(")");
    }
    if (_engineBusy) {
        // The engine reports the end of what it was saying late, after a new text has started: end it
        // first, so that its end cannot be taken for the new text's.
        _engine->stop();
        const std::function<bool()> settled = [this] { return !_engineBusy; };
        co_await _waitUntil(settled, _settleMs);
        if (!self) {
            co_return std::nullopt;
        }
    }
    if (call != _speakCalls) {
        co_return QStringLiteral("speech was replaced by a newer text");
    }
    const auto utterance = std::make_shared<Utterance>();
    _current = utterance;
    emit speakingChanged();
    int answer = 0;
    try {
        answer = _engine->speak(text);
    } catch (const std::exception &e) {
        log(QStringLiteral("Native speak() crashed: ") + errorText(e));
        _end(utterance, QStringLiteral("speech failed: ") + errorText(e));
        co_return utterance->failure;
    }
    if (answer != 1) {
        log(QStringLiteral("Native speak() failed (code %1)").arg(answer));
        _end(utterance, QStringLiteral("speech refused (code %1)").arg(answer));
        co_return utterance->failure;
    }
    const int cap = _cap(int(text.size()), _rate);
    const std::function<bool()> heard = [utterance] { return utterance->ended; };
    const bool ended = co_await _waitUntil(heard, cap);
    if (!self) {
        co_return std::nullopt;
    }
    if (!ended) {
        // Nothing reported an end: nothing is known to have been heard.
        _end(utterance, QStringLiteral("speech did not end within %1 s").arg(cap / 1000.0, 0, 'f', 1));
        _engine->stop();
        log(QStringLiteral("Speak cycle finished (isSpeaking=false), no end within %1 ms").arg(cap));
        co_return utterance->failure;
    }
    log(QStringLiteral("Speak cycle finished (isSpeaking=false)"));
    co_return utterance->failure;
}

void TtsService::stop() {
    if (_engine) {
        _engine->stop();
    }
    _end(_current, QStringLiteral("speech was stopped"));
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
