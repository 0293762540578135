#pragma once

namespace minglan {

// Tesseract runs OpenMP threads inside every page, and on a machine with many cores they make one
// page take ten times as long (with the recognizer's own workers competing for the same cores).
// libgomp reads OMP_THREAD_LIMIT only when it is loaded, before main(), so setting it later has no
// effect: when it is not set, this sets it to 1 and starts the program again in place with the same
// arguments. Call it first thing in main(). A limit the user set is kept; if the restart fails the
// program goes on as it is.
void restartWithOpenMpThreadLimit(char **argv);

} // namespace minglan
