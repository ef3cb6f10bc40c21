/*
 * Answers questions about paths and changes folders through POSIX calls, with Linux's own syncfs
 * and /proc/self/exe where POSIX offers nothing. What stat, lstat, fstat or fstatat report goes
 * through FileInfoOf, so a file looks the same whether asked about by path, by folder handle or by
 * open file. Several functions take an empty folder path as the current folder. The folder lock is
 * a flock on the folder's own descriptor: LockFolder takes it, FolderLockHandle gives out the
 * number, and AdoptFolderLock checks that number in the program that inherited it. The path set by
 * SetOwnProgramPath is shared by the whole process and is not guarded by a lock.
 */
#include "update/files/native_fs.h"

#include "posix_info.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

int64_t Nanoseconds(const struct timespec& time)
{
    // Widened before the multiplication, so that a 32-bit time_t does not overflow. Times before
    // 1970 work too: tv_sec -1 with tv_nsec 500000000 gives -500000000, half a second before.
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

EFileType TypeOfMode(mode_t nMode)
{
    if (S_ISREG(nMode))
    {
        return EFileType::Regular;
    }
    if (S_ISDIR(nMode))
    {
        return EFileType::Folder;
    }
    // Seen only with lstat or AT_SYMLINK_NOFOLLOW; a call that follows links reports the target's
    // mode.
    if (S_ISLNK(nMode))
    {
        return EFileType::Link;
    }
    if (S_ISFIFO(nMode))
    {
        return EFileType::Fifo;
    }
    if (S_ISSOCK(nMode))
    {
        return EFileType::Socket;
    }
    if (S_ISCHR(nMode) || S_ISBLK(nMode))
    {
        return EFileType::Device;
    }
    return EFileType::Other;
}

EFileType TypeOfDirent(unsigned char nType)
{
    switch (nType)
    {
    case DT_REG:
        return EFileType::Regular;
    case DT_DIR:
        return EFileType::Folder;
    case DT_LNK:
        return EFileType::Link;
    case DT_FIFO:
        return EFileType::Fifo;
    case DT_SOCK:
        return EFileType::Socket;
    case DT_CHR:
    case DT_BLK:
        return EFileType::Device;
    // Some file systems give DT_UNKNOWN for their entries, so Other from a listing may still be a
    // regular file or a folder; StatPath can tell.
    default:
        return EFileType::Other;
    }
}

} // namespace

// Fills everything but bHidden, which stays false: struct stat holds no name, so the callers that
// know the name set it themselves.
CFileInfo FileInfoOf(const struct stat& st)
{
    CFileInfo info;
    info.eType = TypeOfMode(st.st_mode);
    info.nSize = static_cast<uint64_t>(st.st_size);
    info.nModifiedNs = Nanoseconds(st.st_mtim);
    info.nChangedNs = Nanoseconds(st.st_ctim);
    info.nAccessedNs = Nanoseconds(st.st_atim);
    info.nCreatedNs = info.nChangedNs;
    info.nPermissions = static_cast<uint32_t>(st.st_mode & 07777);
    // Looks at the owner's bit alone, whoever is running: mode 0444 is read-only, 0644 is not.
    info.bReadOnly = (st.st_mode & S_IWUSR) == 0;
    info.nVolume = static_cast<uint64_t>(st.st_dev);
    info.nFileIndex = static_cast<uint64_t>(st.st_ino);
    info.nLinks = static_cast<uint32_t>(st.st_nlink);
    return info;
}

fs::path NativePath(std::string_view strUtf8)
{
    return fs::path(strUtf8);
}

std::string Utf8Path(const fs::path& path)
{
    return path.native();
}

std::string Utf8FileName(const fs::path& path)
{
    return path.filename().native();
}

bool FindsNamesInAnyCase()
{
    return false;
}

std::string StoredFileName(const fs::path& path)
{
    return path.filename().native();
}

bool StatPath(const fs::path& path, CFileInfo& info, bool bFollowLinks)
{
    struct stat st
    {
    };
    if ((bFollowLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
    {
        return false;
    }
    info = FileInfoOf(st);
    // The test for an empty name must come first, since a path ending in a slash has no file name
    // and front() needs a character. ".config" is hidden, "." and ".." are not.
    info.bHidden = !path.filename().empty() && path.filename().native().front() == '.' && path.filename() != "." &&
                   path.filename() != "..";
    return true;
}

bool MayRun(const fs::path& path)
{
    struct stat st
    {
    };
    // access also covers what the mode bits do not show, and judges by the real user id, not the
    // effective one.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool CanonicalPath(const fs::path& path, fs::path& canonical)
{
    // Given a null buffer, realpath allocates the result itself, so it has to be released with
    // free once it is copied.
    char* pszResolved = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
    if (pszResolved == nullptr)
    {
        return false;
    }
    canonical = pszResolved;
    std::free(pszResolved);
    return true;
}

bool CFolderHandle::Open(const fs::path& folder)
{
    m_folder = folder.empty() ? fs::path(".") : folder;
    // kOpenNonBlocking keeps a FIFO at this path from holding up the open.
    return m_file.Open(m_folder, kOpenRead | kOpenNonBlocking);
}

bool CFolderHandle::Stat(std::string_view strName, CFileInfo& info, bool bFollowLinks) const
{
    // A string_view need not end with a zero byte, which fstatat needs, so the name is copied.
    const std::string strOwn(strName);
    struct stat st
    {
    };
    if (::fstatat(static_cast<int>(m_file.m_nHandle), strOwn.c_str(), &st, bFollowLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    {
        return false;
    }
    info = FileInfoOf(st);
    info.bHidden = !strOwn.empty() && strOwn.front() == '.' && strOwn != "." && strOwn != "..";
    return true;
}

bool MoveFileOver(const fs::path& from, const fs::path& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const fs::path& path)
{
    return ::unlink(path.c_str()) == 0;
}

bool RemoveFolder(const fs::path& path)
{
    return ::rmdir(path.c_str()) == 0;
}

bool MakeFolder(const fs::path& path)
{
    // The umask takes its bits from 0777: with 022 the folder gets 0755.
    return ::mkdir(path.c_str(), 0777) == 0;
}

bool ListFolder(const fs::path& folder, std::vector<CFolderRecord>& records)
{
    DIR* pDir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (pDir == nullptr)
    {
        return false;
    }
    while (const dirent* pEntry = ::readdir(pDir))
    {
        const std::string_view name = pEntry->d_name;
        if (name != "." && name != "..")
        {
            // Records are added to what the vector already holds; it is not emptied first.
            records.push_back({std::string(name), TypeOfDirent(pEntry->d_type)});
        }
    }
    ::closedir(pDir);
    return true;
}

bool FlushFolder(const fs::path& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    const bool bSynced = ::fsync(fd) == 0;
    // close may change errno, so the reason fsync gave is kept across it.
    const int nErrno = errno;
    ::close(fd);
    errno = nErrno;
    return bSynced;
}

bool FlushVolumes(const std::set<fs::path>& folders)
{
    std::set<dev_t> devices;
    for (const fs::path& folder : folders)
    {
        const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
        {
            return false;
        }
        struct stat st
        {
        };
        // insert tells whether the device is new, and syncfs runs only then: three folders on two
        // file systems cost two flushes. The first failure ends the loop, with the later folders
        // not flushed.
        const bool bDone = ::fstat(fd, &st) == 0 && (!devices.insert(st.st_dev).second || ::syncfs(fd) == 0);
        const int nErrno = errno;
        ::close(fd);
        if (!bDone)
        {
            errno = nErrno;
            return false;
        }
    }
    return true;
}

bool FreeDiskSpace(const fs::path& folder, uint64_t& nFree, uint64_t* pTotal)
{
    struct statvfs vfs
    {
    };
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &vfs) != 0)
    {
        return false;
    }
    // f_bavail leaves out the blocks reserved for root and counts in units of f_frsize: 1000
    // blocks of 4096 bytes are 4096000 bytes. The cast makes the product 64 bits wide.
    nFree = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (pTotal != nullptr)
    {
        *pTotal = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    }
    return true;
}

bool MayWriteIn(const fs::path& folder)
{
    // A folder that does not exist yet counts as writable; other failures, such as EACCES or
    // EROFS, give false.
    return ::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0 || errno == ENOENT;
}

bool IsDiskFullErrno(int nErrno)
{
    return nErrno == ENOSPC || nErrno == EDQUOT || nErrno == EFBIG;
}

bool LockFolder(const fs::path& folder, CNativeFile& holder)
{
    // The folder itself is locked, so the lock leaves no file behind. Read access is all flock needs, so a
    // folder the user may not write is lockable.
    if (!holder.Open(folder, kOpenRead))
    {
        return false;
    }
    if (!holder.TryLockExclusive())
    {
        // Reset closes the folder and may change errno, and the caller needs EWOULDBLOCK to tell a
        // held lock from other failures.
        const int nErrno = errno;
        holder.Reset();
        errno = nErrno;
        return false;
    }
    return true;
}

intptr_t FolderLockHandle(const CNativeFile& holder)
{
    return holder.m_nHandle;
}

bool AdoptFolderLock(const fs::path& folder, intptr_t nHandle, CNativeFile& holder)
{
    // The handed descriptor must be the folder itself, open, and hold its lock: flock on the same open folder
    // succeeds, on any other open of it fails while the lock is held.
    struct stat handed
    {
    };
    struct stat own
    {
    };
    const int fd = static_cast<int>(nHandle);
    // Numbers beyond int are refused because the cast would cut them down to some other
    // descriptor: 4294967299 would become 3.
    if (nHandle < 0 || nHandle > INT_MAX || ::fstat(fd, &handed) != 0 || ::stat(folder.c_str(), &own) != 0)
    {
        return false;
    }
    // Device and inode together identify the folder, so another spelling of its path is accepted
    // as well.
    if (!S_ISDIR(handed.st_mode) || handed.st_dev != own.st_dev || handed.st_ino != own.st_ino)
    {
        errno = EINVAL;
        return false;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno != EINTR)
        {
            return false;
        }
    }
    // The descriptor had to be without this flag to get through exec; setting it now keeps the
    // lock from being passed on to programs started later.
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
    {
        return false;
    }
    // holder changes only after every check has passed. On the failures above it keeps what it
    // had, and nHandle stays open and with the caller.
    holder.Reset();
    holder.m_nHandle = nHandle;
    return true;
}

bool LinkFile(const fs::path& from, const fs::path& to)
{
    return ::link(from.c_str(), to.c_str()) == 0;
}

namespace
{

fs::path& OwnProgramPathOverride()
{
    // Made at the first call, so it is ready whatever the order in which other static objects are
    // set up; empty means that no path was set.
    static fs::path path;
    return path;
}

} // namespace

void SetOwnProgramPath(const fs::path& path)
{
    OwnProgramPathOverride() = path;
}

fs::path OwnProgramPath()
{
    if (!OwnProgramPathOverride().empty())
    {
        return OwnProgramPathOverride();
    }
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
    {
        errno = ec.value();
        return {};
    }
    return self;
}

// Asks about the file that is actually running and pays no heed to a path set by
// SetOwnProgramPath.
bool OwnProgramInfo(CFileInfo& info)
{
    // The link's target is stat'ed through the link, so a program file replaced while it runs is still found.
    return StatPath("/proc/self/exe", info);
}
