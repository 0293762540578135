#include "services/feedback_log_service.h"

#include "core/text.h"

#include <QRegularExpression>
#include <vector>

namespace pagora {
namespace {

struct Mask {
    QRegularExpression pattern;
    QString replacement;
};

const std::vector<Mask> &masks() {
    static const std::vector<Mask> list = [] {
        const QString space = QString::fromUtf16(kUnicodeSpaceClass);
        // The class without its brackets, to build "neither space nor ..." classes.
        const QString spaceChars = space.mid(1, space.size() - 2);
        const auto ci = QRegularExpression::CaseInsensitiveOption;
        const QString names = QStringLiteral("(?:token|authorization|password|code)");
        return std::vector<Mask>{
            {QRegularExpression(QStringLiteral("(?<!\\d)(1\\d{2})\\d{4}(\\d{4})(?!\\d)")), QStringLiteral("\\1****\\2")},
            {QRegularExpression(QStringLiteral("(Bearer") + space + QStringLiteral("+)([A-Za-z0-9\\-._~+/=]+)"), ci),
             QStringLiteral("\\1***")},
            {QRegularExpression(QStringLiteral("(") + names + space + QStringLiteral("*[:=]") + space +
                                    QStringLiteral("*)([^") + spaceChars + QStringLiteral(",\\]}]+)"),
                                ci),
             QStringLiteral("\\1***")},
            {QRegularExpression(QStringLiteral("/Users/[^/") + spaceChars + QStringLiteral("]+")), QStringLiteral("/Users/<user>")},
            // Beyond the four rules above: addresses, Linux home folders and JSON members such as
            // "password": "x", whose quote stands between the name and the colon.
            {QRegularExpression(QStringLiteral("[A-Za-z0-9_.+-]+@[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)+")), QStringLiteral("<email>")},
            {QRegularExpression(QStringLiteral("/home/[^/") + spaceChars + QStringLiteral("]+")), QStringLiteral("/home/<user>")},
            {QRegularExpression(QStringLiteral("(\"[^\"\\\\]*") + names + QStringLiteral("\"") + space + QStringLiteral("*:") +
                                    space + QStringLiteral("*)(?:\"(?:[^\"\\\\]|\\\\.)*\"|[^") + spaceChars +
                                    QStringLiteral(",\\]}]+)"),
                                ci),
             QStringLiteral("\\1\"***\"")},
        };
    }();
    return list;
}

} // namespace

QString FeedbackLogService::sanitizeLogText(const QString &text) {
    QString result = withoutLoneSurrogates(text);
    for (const Mask &mask : masks()) {
        result.replace(mask.pattern, mask.replacement);
    }
    return result;
}

} // namespace pagora
