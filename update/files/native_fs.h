#pragma once

#include "update/files/native_file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The platform layer's file and folder operations (see native_file.h): false, errno set, on failure.

// The one conversion between the UTF-8 names of the manifest and native paths. POSIX names are bytes and pass
// unchanged; on Windows the UTF-8 is turned into UTF-16 and back by the program's one conversion (utf16.h;
// std::filesystem's own conversion from a std::string is byte for byte there, not UTF-8). Bytes that are no UTF-8
// become U+FFFD on Windows.
std::filesystem::path NativePath(std::string_view strUtf8);
std::string Utf8Path(const std::filesystem::path& path);
// The last component of a path in UTF-8.
std::string Utf8FileName(const std::filesystem::path& path);

// Whether the file system finds a name in any letter case (Windows), so that a path opens as it is spelt whatever
// the case its names are stored in; false where names are found as spelt only (POSIX).
bool FindsNamesInAnyCase();

// The last component of an existing path as the file system stores it (its letter case): the name given where
// names are found as spelt (POSIX).
std::string StoredFileName(const std::filesystem::path& path);

// What is at path; bFollowLinks false asks about a symbolic link itself. False, errno set (ENOENT when
// nothing is there), when it cannot be told; on Windows the system's error stays in GetLastError too, for a
// message in the system's own words.
bool StatPath(const std::filesystem::path& path, CFileInfo& info, bool bFollowLinks = true);
// The size of the regular file at path, links followed; nothing when nothing is there, it is no regular file or
// it cannot be told.
std::optional<uint64_t> RegularFileSize(const std::filesystem::path& path);
// Whether path is a regular file (links followed) that the user may start as a program: POSIX asks for its
// execute permission for this user, Windows for a regular file.
bool MayRun(const std::filesystem::path& path);
// The absolute form of an existing path, "." and ".." resolved and every link on the way followed: POSIX's
// realpath; on Windows the final name of what the path opens (symbolic links, junctions and mount points
// followed), "C:\..." or "\\server\share\..." without the extended-length prefix. Windows takes ".." before
// the link it follows, POSIX after. False, errno set, when it cannot be told (nothing there among others).
bool CanonicalPath(const std::filesystem::path& path, std::filesystem::path& canonical);

// A folder held open to look names up in it: where the system can (POSIX) a name is asked about relative to the
// open folder, so the path to the folder is not walked again for each of its names; elsewhere the folder's path
// and the name are put together. Used by one thread at a time.
class CFolderHandle
{
public:
    // False, errno set, when the folder cannot be opened.
    bool Open(const std::filesystem::path& folder);
    // What is at strName (one name, UTF-8) in the folder, as StatPath tells it.
    bool Stat(std::string_view strName, CFileInfo& info, bool bFollowLinks = true) const;

private:
    std::filesystem::path m_folder;
    CNativeFile m_file; // POSIX: the folder's descriptor
};

// Moves from over to, replacing a file there, and puts the move on disk as far as the system does that per file
// (Windows: MoveFileExW with write-through; POSIX: rename, the folder flushed by FlushFolder). A target another
// program holds open is waited for a short while; then errno is EBUSY.
bool MoveFileOver(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file (not a folder). Not waited for when in use (EBUSY at once): a failed removal is reported.
bool RemoveFile(const std::filesystem::path& path);
// Removes an empty folder.
bool RemoveFolder(const std::filesystem::path& path);
// Makes one folder (its parent must exist).
bool MakeFolder(const std::filesystem::path& path);
// Makes folder and the folders above it that are missing; true when it is a folder then (or a link to one).
bool MakeFolders(const std::filesystem::path& folder);

// One name in a folder listing.
struct CFolderRecord
{
    std::string strName; // UTF-8, as the file system stores it
    EFileType eType;     // as the listing tells it, without following links: Other when it does not tell
};
// The names of a folder, without "." and "..", in the order the file system gives them.
bool ListFolder(const std::filesystem::path& folder, std::vector<CFolderRecord>& records);
// Whether folder holds no name at all; false when it holds one or cannot be listed (errno set).
bool IsEmptyFolder(const std::filesystem::path& folder);

// Puts a folder's entries (new names, renames, removals) on disk; true where the system does that with each
// rename (Windows).
bool FlushFolder(const std::filesystem::path& folder);
// Puts the data of every file closed with CloseForVolumeFlush below these folders on disk, one flush per file
// system (POSIX syncfs); on Windows those files were flushed as they were closed.
bool FlushVolumes(const std::set<std::filesystem::path>& folders);

// The bytes an unprivileged user may still write on the file system of folder, and when pTotal is given the file
// system's size; false when it cannot be told.
bool FreeDiskSpace(const std::filesystem::path& folder, uint64_t& nFree, uint64_t* pTotal = nullptr);
// Whether the user may make files in folder, as far as the system tells without trying; true when unsure.
bool MayWriteIn(const std::filesystem::path& folder);
// Whether a system reason means a full disk (or a quota, or a file size limit).
bool IsDiskFullErrno(int nErrno);

// Takes the one-run lock of folder in holder without waiting: false with errno EWOULDBLOCK when another process
// (or another holder) has it. POSIX locks the folder itself (flock), leaving nothing in it; Windows locks a
// hidden file in it (LockFileEx) that is made for the lock and removed again when its last holder closes it,
// however the process ends.
bool LockFolder(const std::filesystem::path& folder, CNativeFile& holder);
// The handle of a folder lock holder took, for a program this process starts to inherit (CChildProcess::Start):
// the lock then holds until both have let go of it (POSIX: the same open folder; Windows: the same open lock file,
// which nobody else may open while it is).
intptr_t FolderLockHandle(const CNativeFile& holder);
// In a program that was handed the lock of folder: takes the inherited handle nHandle into holder, and keeps it from
// programs this one starts. False, errno set, when nHandle is no lock of folder.
bool AdoptFolderLock(const std::filesystem::path& folder, intptr_t nHandle, CNativeFile& holder);

// Gives the file at from a second name to (a hard link); false, errno set, where the file system has none or to
// is taken.
bool LinkFile(const std::filesystem::path& from, const std::filesystem::path& to);

// The path of the running program's own file; empty, errno set, when it cannot be told.
std::filesystem::path OwnProgramPath();
// Makes OwnProgramPath path from now on: a new updater runs from the file it waited in until it takes the old
// program's name, and goes by that name from the start. Main thread, before other threads run.
void SetOwnProgramPath(const std::filesystem::path& path);
// What the system tells of the running program's own file; false when it cannot be told.
bool OwnProgramInfo(CFileInfo& info);
