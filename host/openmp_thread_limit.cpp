/*
 * Replaces the running process with a fresh copy of itself when the thread limit is unset; the
 * variable then found set stops a second restart.
 */
#include "openmp_thread_limit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace minglan {

void restartWithOpenMpThreadLimit(char **argv) {
    if (std::getenv("OMP_THREAD_LIMIT") != nullptr) {
        return;
    }
    if (setenv("OMP_THREAD_LIMIT", "1", 1) != 0) {
        return;
    }
    // Returns only on failure.
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "Cannot restart with OMP_THREAD_LIMIT=1 (%s); text recognition will be slow\n",
                 std::strerror(errno));
}

} // namespace minglan
