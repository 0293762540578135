#pragma once

namespace pagora {

// Where work is staged until it is complete: a TXT conversion's folder in the temporary directory, a
// restore's folder in the documents directory, a backup's data document in the private temporary
// folder. The start-up sweep removes any that a crash left behind, so these names are ours alone.
inline constexpr char kCompileStagingPrefix[] = "epub_compile_";
inline constexpr char kRestoreStagingPrefix[] = ".pgb-restore-";
inline constexpr char kBackupDocumentPrefix[] = ".pgb-data-";

} // namespace pagora
