/*
 * Hands an open book to read-aloud, mirrors the listen state into the reader and withdraws the
 * book on close. The reader's changed signal leads to _handOff once a parsed book exists; after
 * that, changes of the listen state pass through _onState, which updates the reader, reports
 * errors, moves the pages and emits stateChanged. A non-null _engines also records that the
 * hand-off took place, and _closed bars both paths for good.
 */
#include "screens/readers/v3/controller/reader_listen_session.h"

#include "core/task.h"
#include "screens/readers/v3/controller/epub_v3_reader_controller.h"
#include "services/tts_service.h"

#include <cmath>

namespace pagora {

ReaderListenSession::ReaderListenSession(ReaderListenServices services, EpubV3ReaderController &reader,
                                         QObject *parent)
    : QObject(parent), _services(services), _reader(&reader), _previous(_services.listen.state()) {
    connect(&reader, &EpubV3ReaderController::changed, this, [this] {
        if (!_engines && !_closed && _reader && _reader->parsedEpub()) {
            _handOff();
        }
    });
    connect(&_services.listen, &NotifierSignals::changed, this, &ReaderListenSession::_onState);
}

ReaderListenSession::~ReaderListenSession() {
    close();
}

void ReaderListenSession::_handOff() {
    // The lambdas below end up in shared objects published outside this session. They hold a
    // QPointer, which turns null when the reader is destroyed, and then answer with no book or no
    // paragraphs.
    QPointer<EpubV3ReaderController> reader = _reader;
    _engines = std::make_shared<EpubListenEngines>();
    _engines->tts = std::make_shared<TtsListenEngine>(_services.speech);
    _engines->mediaOverlay = std::make_shared<MediaOverlayListenEngine>(
        [reader]() -> const epub::ParsedEpub * {
            return reader && reader->parsedEpub() ? &*reader->parsedEpub() : nullptr;
        },
        _services.narration);
    _services.engines.setState(_engines);
    _services.listen.resetForNewBook();
    auto context = std::make_shared<EpubListenContext>();
    context->parsedEpub = *_reader->parsedEpub();
    context->paragraphsForChapter = [reader](int chapterIndex) {
        return reader ? reader->ttsParagraphsForChapter(chapterIndex) : std::vector<TtsParagraph>{};
    };
    _services.context.setState(std::move(context));
}

bool ReaderListenSession::isActive() const {
    return state().status != EpubListenStatus::idle && state().status != EpubListenStatus::error;
}

QCoro::Task<> ReaderListenSession::toggleListenPlayback() {
    if (!_reader || !_reader->parsedEpub() || !_engines || _closed) {
        co_return;
    }
    // Every status except idle and error counts as active, so a press while a unit is still
    // loading stops instead of starting again.
    if (isActive()) {
        _services.listen.stop();
    } else {
        co_await _services.listen.start(_reader->currentChapterIndex(), _reader->currentCharOffset());
    }
}

void ReaderListenSession::_onState() {
    const EpubListenState next = _services.listen.state();
    // The stored state moves on before the guard below, even while changes are ignored. An error
    // left from before the hand-off is therefore not reported as new.
    const EpubListenState previous = std::exchange(_previous, next);
    if (_closed || !_engines) {
        return;
    }
    if (_reader) {
        _reader->setListenState(next);
    }
    if (next.errorMessage && next.errorMessage != previous.errorMessage) {
        emit failed(next.errorMessage->contains(TtsService::noVoiceFailure()));
    }
    // Every unit that starts playing is followed once. (Compared with the previous state alone, the first
    // unit after a start, a skip or a new chapter would not be: loading already names it.)
    const std::pair<int, int> unit{next.chapterIndex, next.unitIndex};
    // If unit (2, 5) leaves playing for another active status and returns, _followed still holds
    // it and the pages stay put. Going idle or failing clears it, so playing (2, 5) again moves
    // the pages.
    if (!isActive()) {
        _followed.reset();
    } else if (next.status == EpubListenStatus::playing && unit != _followed && _reader) {
        _followed = unit;
        detach(_reader->syncReaderToListenUnit(next.chapterIndex, next.currentSource, next.unitIndex),
               QStringLiteral("listen_error"));
    }
    emit stateChanged();
}

void ReaderListenSession::close() {
    if (_closed) {
        return;
    }
    // Set before stop(), so a state change raised from here on returns early in _onState. It also
    // makes the destructor's call do nothing after an explicit close.
    _closed = true;
    if (!_engines) {
        return; // this reader never handed a book to read-aloud
    }
    _services.listen.stop();
    _engines->tts->dispose();
    _engines->mediaOverlay->dispose();
    // Only what this reader published: a newer reader's engines and book stay.
    auto &engines = _services.engines;
    if (engines.state() == _engines) {
        engines.setState(nullptr);
        _services.context.setState(nullptr);
    }
}

QString ReaderListenSession::speedLabel(double speed) {
    // 2.0 equals its floor and gives "2x"; 1.25 does not and gives "1.25x".
    if (speed == std::floor(speed)) {
        return QString::number(qint64(speed)) + u'x';
    }
    return QString::number(speed, 'f', 2) + u'x';
}

const std::vector<double> &ReaderListenSession::speeds() {
    static const std::vector<double> kSpeeds = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
    return kSpeeds;
}

} // namespace pagora
