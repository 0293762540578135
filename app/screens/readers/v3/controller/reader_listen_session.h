#pragma once

#include "listen/epub_listen_provider.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>
#include <utility>

namespace pagora {

class EpubV3ReaderController;
class TtsService;

// What a reader's read-aloud works with: the read-aloud state machine, where the engines and the book
// are published for it, and the two sounds the engines play through.
struct ReaderListenServices {
    EpubListenNotifier &listen;
    EpubListenEnginesNotifier &engines;
    EpubListenContextNotifier &context;
    TtsService &speech;
    EpubMediaOverlayAudioService &narration;
};

// Read-aloud for one open reader: once the book is parsed, makes the two listen engines and publishes
// them and the book to read-aloud (which forgets the last book's plans); follows the unit being read
// with the pages; reports each new failure once; and on close stops reading, disposes the engines and
// clears what it published.
class ReaderListenSession : public QObject {
    Q_OBJECT
public:
    ReaderListenSession(ReaderListenServices services, EpubV3ReaderController &reader,
                        QObject *parent = nullptr);
    ~ReaderListenSession() override;

    EpubListenNotifier &listen() const { return _services.listen; }
    const EpubListenState &state() const { return _services.listen.state(); }
    // Whether the listen button shows its stop form: reading is neither idle nor failed.
    bool isActive() const;
    // The listen button: starts at the reading position, or stops. Nothing before the book is parsed.
    QCoro::Task<> toggleListenPlayback();
    // The reader closes: stops reading, disposes the engines, clears the engines and the book.
    void close();

    // The speed written for the controls: "1x", "1.50x", "0.75x".
    static QString speedLabel(double speed);
    // The speeds offered, slowest first.
    static const std::vector<double> &speeds();

signals:
    // The listen state changed (the controls show it).
    void stateChanged();
    // A new failure: the reader shows its message. noVoice: no Chinese voice is installed, so the
    // message says what to install.
    void failed(bool noVoice);

private:
    void _handOff();
    void _onState();

    ReaderListenServices _services;
    QPointer<EpubV3ReaderController> _reader;
    std::shared_ptr<EpubListenEngines> _engines;
    EpubListenState _previous;
    // The unit the pages were last brought to while reading aloud.
    std::optional<std::pair<int, int>> _followed;
    bool _closed = false;
};

} // namespace pagora
