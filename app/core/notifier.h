#pragma once

#include <QObject>

namespace pagora {

class NotifierSignals : public QObject {
    Q_OBJECT
signals:
    void changed();
};

// Owns one immutable state value; setState replaces it and signals only when it differs.
template <class State> class Notifier : public NotifierSignals {
public:
    explicit Notifier(State initial = State{}) : _state(std::move(initial)) {}

    const State &state() const { return _state; }

    void setState(State next) {
        if (next == _state) {
            return;
        }
        _state = std::move(next);
        emit changed();
    }

private:
    State _state;
};

} // namespace pagora
