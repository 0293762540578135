#pragma once

#include "core/app_exception.h"

namespace pagora {

// Text that is not JSON at all (json::parse). Its message carries the parser's report, for the log;
// screens say the reply could not be read.
class JsonFormatError : public AppException {
public:
    using AppException::AppException;
};

} // namespace pagora
