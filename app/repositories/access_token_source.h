#pragma once

#include "core/provider.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace pagora {

// Where backend calls get the signed-in user's bearer access token.
class AccessTokenSource {
public:
    virtual ~AccessTokenSource() = default;
    // The token, or none when nobody is signed in.
    virtual QCoro::Task<std::optional<QString>> accessToken() = 0;
};

// Nobody is signed in.
class NoAccessTokenSource final : public AccessTokenSource {
public:
    QCoro::Task<std::optional<QString>> accessToken() override { co_return std::nullopt; }
};

// The account's stored token (defined with the account's session store).
extern const Provider<AccessTokenSource> accessTokenSourceProvider;

} // namespace pagora
