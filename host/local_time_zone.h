#pragma once

namespace minglan {

// Names the system's zone file in TZ when TZ is unset, before any thread starts. Unset, the C library
// looks at /etc/localtime on disk again at every local-time conversion; libzip converts the time of
// every entry of an archive, so opening a book of two thousand files made two thousand file checks on
// the window's thread. The zone is the same one; a zone changed while the app runs shows at its next
// start.
void nameLocalTimeZoneFile();

} // namespace minglan
