#pragma once

#include <QString>

namespace pagora {

// Diagnostic logs as they may leave the device.
class FeedbackLogService {
public:
    // Masks mobile numbers (first three and last four digits kept), bearer tokens, values named
    // token/authorization/password/code (also as quoted JSON keys), e-mail addresses and the user's
    // name in home folder paths.
    static QString sanitizeLogText(const QString &text);
};

} // namespace pagora
