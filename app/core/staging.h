#pragma once

namespace pagora {

// Where work is staged until it is complete: a TXT conversion's folder, a backup's data document and
// its archive in the library's own temporary folder (the archive also as a hidden partial copy, "." +
// its name + "." + the library's key + ".part", in the backup folder under HOME), a restore's folder in
// the documents directory. The start-up sweep removes any of its own library's that a crash left
// behind, so these names are ours alone. (UTF-8.)
inline constexpr char kCompileStagingPrefix[] = "epub_compile_";
inline constexpr char kRestoreStagingPrefix[] = ".pgb-restore-";
inline constexpr char kBackupDocumentPrefix[] = ".pgb-data-";
inline constexpr char kBackupArchivePrefix[] = "书帆-备份-";
inline constexpr char kPartialCopyPrefix[] = ".书帆-备份-";

} // namespace pagora
