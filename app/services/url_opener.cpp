/*
 * Reduces a link target to a web or mail URL and hands URLs to the desktop. The opening step does
 * no filtering itself, so externalUrlFor has to come first.
 */
#include "services/url_opener.h"

#include "core/text.h"

#include <QDesktopServices>

namespace pagora {

std::optional<QUrl> UrlOpener::externalUrlFor(const QString &target) {
    const QString trimmed = trimUnicode(target);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    // "https:page" parses but has no host, so it is refused.
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty()) {
        return url;
    }
    if (scheme == QLatin1String("mailto") && !url.path().isEmpty()) {
        return url;
    }
    return std::nullopt;
}

bool DesktopUrlOpener::openUrl(const QUrl &url) {
    return QDesktopServices::openUrl(url);
}

} // namespace pagora
