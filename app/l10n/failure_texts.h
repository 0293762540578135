#pragma once

#include "models/assistant_message.h"

#include <QString>
#include <exception>
#include <optional>

namespace pagora {

class AppLocalizations;

// What a screen shows for a failure: the network's own failures (refused, unreachable, time-out,
// secure connection, broken off) and a reply that is not JSON in the interface language, the
// parser's and the network layer's details being for the log only; any other failure's own message
// (the backend's or the model service's text, as it came), without its first "Exception: ".
QString failureText(const AppLocalizations &l, const std::exception &error);
// The interface language's text of a network or parser failure; nothing for any other failure.
std::optional<QString> networkFailureText(const AppLocalizations &l, const std::exception &error);

// What a screen shows for a failed request to the user's model service: as failureText, but in the
// Chinese interface an unreadable reply and a key not sent over plain http are said in Chinese; the
// service's own words and "Model request failed (status)" stay as they came.
QString modelRequestFailureText(const AppLocalizations &l, const std::exception &error,
                                const ModelServiceFailure &failure);

// The one line over a local answer that stood in for the user's model service, saying what happened:
// the service refused the key (401, 403), answered with an error (its status), sent a reply that
// could not be read, or could not be reached (and why).
QString modelFailureNotice(const AppLocalizations &l, const ModelServiceFailure &failure);

} // namespace pagora
