#pragma once

#include <QString>
#include <stdexcept>

namespace pagora {

// A failure the system reports to the user: its text is what screens show after their own prefix.
class AppException : public std::runtime_error {
public:
    explicit AppException(const QString &message)
        : std::runtime_error(message.toStdString()), _message(message) {}

    const QString &message() const noexcept { return _message; }

private:
    QString _message;
};

// An operation this configuration cannot do (for one, a question with images without the user's own
// model service).
class UnsupportedOperationException : public AppException {
public:
    using AppException::AppException;
};

// The text of any caught exception, as screens and logs show it.
inline QString errorText(const std::exception &e) {
    if (auto *app = dynamic_cast<const AppException *>(&e)) {
        return app->message();
    }
    return QString::fromUtf8(e.what());
}

} // namespace pagora
