#pragma once

#include "core/app_exception.h"

namespace pagora::epub {

// A CFI or a selection that cannot be read or written as given.
class InvalidArgumentError : public AppException {
public:
    using AppException::AppException;
};

// A chapter index outside the spine, or an offset into an empty chapter text index.
class OutOfRangeError : public AppException {
public:
    using AppException::AppException;
};

} // namespace pagora::epub
