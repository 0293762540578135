#pragma once

#include <cstdint>
#include <limits>

namespace pagora {

// The id a record carries until its first save; the save replaces it with the database's id (1 or
// more). Any id below 1 means the record is not stored.
inline constexpr int64_t autoAssignId = std::numeric_limits<int64_t>::min();

// Whether an id names a stored record.
constexpr bool isStoredId(int64_t id) {
    return id >= 1;
}

} // namespace pagora
