#pragma once

namespace pagora {

// Where work is staged until it is complete: a TXT conversion's folder in the temporary directory, a
// restore's folder in the documents directory, a backup's data document and its archive in the private
// temporary folder (the archive also as a hidden partial copy, "." + its name + ".part", in the backup
// folder under HOME). The start-up sweep removes any that a crash left behind, so these names are ours
// alone. (UTF-8.)
inline constexpr char kCompileStagingPrefix[] = "epub_compile_";
inline constexpr char kRestoreStagingPrefix[] = ".pgb-restore-";
inline constexpr char kBackupDocumentPrefix[] = ".pgb-data-";
inline constexpr char kBackupArchivePrefix[] = "书帆-备份-";
inline constexpr char kPartialCopyPrefix[] = ".书帆-备份-";

} // namespace pagora
