#pragma once

#include "repositories/access_token_source.h"

namespace pagora::test {

// A token source whose answer the test sets.
struct FixedAccessToken : AccessTokenSource {
    std::optional<QString> token;
    QCoro::Task<std::optional<QString>> accessToken() override {
        const std::optional<QString> value = token;
        co_return value;
    }
};

} // namespace pagora::test
