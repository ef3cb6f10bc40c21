#pragma once

#include <string>
#include <string_view>

// The program's own names: the files it keeps in an install or publisher folder, and the addresses it asks a
// mirror for. Every other part of the program spells them through these.

// The manifest a mirror serves and the pack run writes, in the top folder.
constexpr const char* kManifestFileName = "patch.dat";
// The signed release beside the manifest.
constexpr const char* kReleaseFileName = "release.dat";
// The file earlier versions locked in the folder (the folder itself is locked now): never published, and
// removed by the pack run.
constexpr const char* kFolderLockName = ".zentorupdate.lock";
// The install folder's record of the release number it last accepted: a later run refuses an older release.
constexpr const char* kAcceptedReleaseFileName = ".zentorupdate.release";
// The install folder's index: what the last successful run knew of every listed file (update/install_index.h).
constexpr const char* kInstallIndexFileName = ".zentorupdate.index";
// The install folder's journal of what runs that wrote no index yet put in place (update/install_journal.h).
constexpr const char* kInstallJournalFileName = ".zentorupdate.journal";
// The player's settings in the install folder.
constexpr const char* kSettingsFileName = "updater.ini";
// The game's program, below the install folder's "system" folder: while the game runs it cannot be replaced.
constexpr const char* kGameProgramName = "kelvorn.exe";
// What a file's archive adds to the file's name, beside it on the mirror.
constexpr const char* kArchiveSuffix = ".pack";
// The patch index beside the manifest: the patches a mirror serves beside the archives.
constexpr const char* kPatchIndexFileName = "patchindex.dat";
// The publisher's record of the patches in a folder, beside the patch index: what proves that a patch of an
// earlier pack run still makes the listed file (publish/patch_record.h). Players never need it.
constexpr const char* kPatchRecordFileName = ".zentorupdate.patches";
// What a patch's name ends with: "<path>.<earlier checksum, 8 hex digits>.zpatch" beside the file's archive.
constexpr const char* kPatchSuffix = ".zpatch";
// What the side file of a local archive or patch adds to its name, after a leading dot: ".<archive>.ifrange.tmp"
// records what resuming the transfer needs, and that it is complete.
constexpr const char* kResumeSideSuffix = ".ifrange.tmp";

// Whether a file name is the side file of a local archive or patch (".<name>.pack.ifrange.tmp",
// ".<name>.zpatch.ifrange.tmp", letter case ignored).
bool IsResumeSideFileName(std::string_view name);

// The program itself, as every build names it, and its window library (README: the window): never client files,
// in any folder.
constexpr const char* kProgramFileNames[] = {"ZentorUpdate", "ZentorUpdate.exe", "libzentorupdate_window.so",
                                             "zentorupdate_window.dll"};
// What the names of the program's own files in the top folder begin with (the accepted-release record, the
// install index, the lock file of earlier versions, and whatever it keeps there later).
constexpr const char* kOwnTopFolderPrefix = ".zentorupdate.";

// Whether a name in the top folder of an install or publisher folder is one of the program's own files there:
// the manifest, the release file, the patch index, updater.ini, or a name beginning with ".zentorupdate." (the
// lock file of earlier versions, the accepted-release record, the install index and its journal, the patch record),
// compared as Windows compares names (WindowsNameKey: letter case, trailing dots and spaces).
bool IsProgramTopFolderFile(std::string_view name);

// Whether a manifest path (either separator) names one of the program's own files, which no pack run publishes and
// no update creates or replaces, whatever a manifest lists: a top-folder file above; in any folder the program
// (kProgramFileNames, and the running program's own file name with and without ".exe"), its window library, an
// archive (".pack"), a patch (".zpatch"), a transfer's resume side file or a temporary file of the program. The
// path is taken as Windows resolves it (WindowsPathKey): ".\\updater.ini", "a\\..\\updater.ini", "UPDATER.INI" and
// "updater.ini." are all updater.ini.
bool IsProgramOwnPath(std::string_view strPath);
// The same for the path's key (WindowsPathKey), when the caller has made it already.
bool IsProgramOwnKey(std::string_view key);

// "http://<host>/<name>": a file of the mirror's top folder, such as the manifest. Names go as raw text: the
// transfer percent-encodes them (NormaliseTransferUrl).
std::string MirrorFileUrl(const std::string& strHost, const std::string& strName);
// "http://<host>/<manifest path>.pack": the archive of a listed file, its path as the manifest holds it; the
// transfer sends backslashes as '/' and percent-encodes a space, '%', '?', '#' and every other byte a URL path
// may not hold as it is, so the server is asked for that very file.
std::string ArchiveUrl(const std::string& strHost, const std::string& strPath);
