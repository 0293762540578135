#pragma once

#include "core/provider.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace pagora {

// Hands a link to the desktop. Only links that are safe to hand over reach it: see externalUrlFor.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the desktop could not open it.
    virtual bool openUrl(const QUrl &url) = 0;

    // The link a tapped target opens, trimmed: http or https with a host, or mailto with an address.
    // Anything else (file:, javascript:, other schemes, relative or empty targets) opens nothing.
    static std::optional<QUrl> externalUrlFor(const QString &target);
};

// The desktop's own URL handling.
class DesktopUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl &url) override;
};

inline const Provider<UrlOpener> urlOpenerProvider{
    [](ProviderContainer &) -> std::shared_ptr<UrlOpener> { return std::make_shared<DesktopUrlOpener>(); }};

} // namespace pagora
