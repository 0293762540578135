/*
 * Gives TZ a default value; an existing one, even empty, stays.
 */
#include "local_time_zone.h"

#include <cstdlib>

namespace minglan {

void nameLocalTimeZoneFile() {
    setenv("TZ", ":/etc/localtime", /*overwrite=*/0);
}

} // namespace minglan
