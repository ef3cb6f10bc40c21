/*
 * Implements the file class on Win32 handles, with results shaped like POSIX: failures return
 * false or -1 and leave the reason in errno. Open turns the flags into one CreateFileW call,
 * checks what it got, and only then stores the handle that the other methods work on. Reads and
 * writes go through in bounded pieces, either at the file pointer or at a given offset. The free
 * functions above the class methods convert times and attributes into CFileInfo.
 */
#include "update/files/native_file.h"

#include "long_path.h"
#include "win32_error.h"
#include "win32_info.h"

#include <cerrno>
#include <climits>

namespace
{

HANDLE Handle(intptr_t nHandle)
{
    return reinterpret_cast<HANDLE>(nHandle);
}

// One ReadFile or WriteFile moves at most this much, so that the count fits a DWORD.
constexpr std::size_t kMaxTransfer = 1u << 30;

// Splits a 64-bit offset into the two halves Win32 wants: 0x140000000 (5 GiB) gives Offset
// 0x40000000 and OffsetHigh 1. Open does not ask for overlapped handles, so a call given this
// structure still waits until it is done.
OVERLAPPED At(uint64_t nOffset)
{
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(nOffset);
    overlapped.OffsetHigh = static_cast<DWORD>(nOffset >> 32);
    return overlapped;
}

} // namespace

int64_t NanosecondsOf(LARGE_INTEGER time)
{
    // 1601-01-01 to 1970-01-01 in 100 ns steps.
    constexpr int64_t kEpochDifference = 116444736000000000;
    // One second past the 1970 epoch is 10,000,000 steps, which times 100 gives 1,000,000,000 ns.
    return (time.QuadPart - kEpochDifference) * 100;
}

int64_t NanosecondsOf(FILETIME time)
{
    LARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = static_cast<LONG>(time.dwHighDateTime);
    return NanosecondsOf(value);
}

// The way back, but from whole seconds rather than nanoseconds: 1 becomes 116444736010000000
// steps. A caller holding a value from NanosecondsOf has to divide it first.
FILETIME FileTimeOfSeconds(int64_t nSeconds)
{
    const uint64_t nSteps = static_cast<uint64_t>(nSeconds * 10000000 + 116444736000000000);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(nSteps);
    time.dwHighDateTime = static_cast<DWORD>(nSteps >> 32);
    return time;
}

// Both queries must succeed before info is touched, so on failure the caller's structure keeps
// what it held. Links are not told apart here: a handle opened on a link itself is reported by its
// folder attribute like anything else, and ReparseOf is what recognises it.
bool FileInfoOfHandle(HANDLE hFile, CFileInfo& info)
{
    BY_HANDLE_FILE_INFORMATION file{};
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandle(hFile, &file) ||
        !GetFileInformationByHandleEx(hFile, FileBasicInfo, &basic, sizeof(basic)))
    {
        return FailWithLastError();
    }
    info = CFileInfo{};
    const DWORD dwAttributes = file.dwFileAttributes;
    // Tested first because a folder's handle also counts as a disk file for GetFileType.
    if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY)
    {
        info.eType = EFileType::Folder;
    }
    else if (GetFileType(hFile) == FILE_TYPE_DISK)
    {
        info.eType = EFileType::Regular;
    }
    else
    {
        info.eType = EFileType::Other;
    }
    // The cast comes before the shift, since shifting a 32-bit DWORD by 32 is undefined.
    info.nSize = (static_cast<uint64_t>(file.nFileSizeHigh) << 32) | file.nFileSizeLow;
    info.nModifiedNs = NanosecondsOf(basic.LastWriteTime);
    info.nChangedNs = NanosecondsOf(basic.ChangeTime);
    info.nAccessedNs = NanosecondsOf(basic.LastAccessTime);
    info.nCreatedNs = NanosecondsOf(basic.CreationTime);
    info.bReadOnly = (dwAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    info.bHidden = (dwAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    // Windows keeps who may read and write in the file's access list; the owner's bits stand for the attribute.
    info.nPermissions = info.bReadOnly ? 0400 : 0600;
    // Folders get the owner's search bit as well: 0700 when writable, 0500 when read-only.
    if (info.eType == EFileType::Folder)
    {
        info.nPermissions |= 0100;
    }
    // The index is unique only within its volume, so two files are the same only when both values
    // match.
    info.nVolume = file.dwVolumeSerialNumber;
    info.nFileIndex = (static_cast<uint64_t>(file.nFileIndexHigh) << 32) | file.nFileIndexLow;
    info.nLinks = file.nNumberOfLinks;
    return true;
}

EReparse ReparseOf(DWORD dwAttributes, DWORD dwTag)
{
    if ((dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    {
        return EReparse::None;
    }
    // A name surrogate (symbolic link, junction and the like) stands for another file or folder.
    return IsReparseTagNameSurrogate(dwTag) ? EReparse::Link : EReparse::Data;
}

// The handle stays in a local variable until all checks have passed, so a failed Open leaves the
// object closed. It also closes any file the object held before, even when the new open fails.
bool CNativeFile::Open(const std::filesystem::path& path, unsigned nFlags, uint32_t nPermissions)
{
    Reset();
    // Asked for whatever the flags are, so that a file opened with neither read nor write can
    // still be examined with Stat.
    DWORD dwAccess = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    if (nFlags & kOpenRead)
    {
        dwAccess |= GENERIC_READ;
    }
    // Append is tested before write: with both flags set the handle gets append access only.
    if (nFlags & kOpenAppend)
    {
        // Without the right to write anywhere, every write goes to the end.
        dwAccess |= FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES;
    }
    else if (nFlags & kOpenWrite)
    {
        dwAccess |= GENERIC_WRITE | FILE_WRITE_ATTRIBUTES;
    }
    DWORD dwDisposition = OPEN_EXISTING;
    // kOpenExclusive counts only together with kOpenCreate; alone it changes nothing.
    if ((nFlags & kOpenCreate) && (nFlags & kOpenExclusive))
    {
        dwDisposition = CREATE_NEW;
    }
    else if ((nFlags & kOpenCreate) && (nFlags & kOpenTruncate))
    {
        dwDisposition = CREATE_ALWAYS;
    }
    else if (nFlags & kOpenCreate)
    {
        dwDisposition = OPEN_ALWAYS;
    }
    else if (nFlags & kOpenTruncate)
    {
        dwDisposition = TRUNCATE_EXISTING;
    }
    const bool bNoFollow = (nFlags & kOpenNoFollow) != 0;
    const bool bWrite = (nFlags & (kOpenWrite | kOpenAppend)) != 0;
    // Without following links, the file is looked at before it is emptied: the open only opens it.
    const bool bTruncateLater = bNoFollow && (dwDisposition == CREATE_ALWAYS || dwDisposition == TRUNCATE_EXISTING);
    // Create, truncate and no-follow together become OPEN_ALWAYS here and Truncate(0) at the end.
    // Emptying in the open itself would destroy the contents of a file that the hard-link check
    // below then refuses.
    if (bTruncateLater)
    {
        dwDisposition = dwDisposition == CREATE_ALWAYS ? OPEN_ALWAYS : OPEN_EXISTING;
    }
    // 0200 is the owner's write bit. The attribute matters for a file this call creates; opening
    // an existing one leaves its attributes alone.
    const DWORD dwAttributes = (nPermissions & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    const std::wstring strPath = Win32Path(path);
    // Others may read, write, rename and remove the file while it is open, as on POSIX; the handle is not
    // inherited (no security attributes). Folders open too, for their information.
    const auto open = [&](DWORD dwOpen, DWORD dwFlags)
    {
        HANDLE hFile = INVALID_HANDLE_VALUE;
        RetryWhileInUse(
            [&]
            {
                hFile = CreateFileW(strPath.c_str(), dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, dwOpen, dwAttributes | FILE_FLAG_BACKUP_SEMANTICS | dwFlags, nullptr);
                return hFile != INVALID_HANDLE_VALUE;
            });
        return hFile;
    };
    // With the reparse flag a link is opened itself instead of its target, which is what lets the
    // check below see it.
    HANDLE hFile = open(dwDisposition, bNoFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        return false;
    }
    // Captures hFile by reference, so after the handle is swapped below it closes the new one.
    // Callers work out the error code as the argument, before CloseHandle can change the last
    // error.
    const auto fail = [&hFile](int nErrno)
    {
        CloseHandle(hFile);
        errno = nErrno;
        return false;
    };
    // CREATE_NEW succeeds only when nothing stood at the name, so there is no link to look for.
    if (bNoFollow && dwDisposition != CREATE_NEW)
    {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(hFile, FileAttributeTagInfo, &tag, sizeof(tag)))
        {
            return fail(ErrnoOfWin32(GetLastError()));
        }
        const EReparse eReparse = ReparseOf(tag.FileAttributes, tag.ReparseTag);
        if (eReparse == EReparse::Link)
        {
            return fail(ELOOP);
        }
        if (eReparse == EReparse::Data)
        {
            // A cloud, deduplicated or compressed file is read through its filter: opened again as usual, and
            // taken only when that open found the very same file.
            const HANDLE hData = open(OPEN_EXISTING, 0);
            BY_HANDLE_FILE_INFORMATION first{};
            BY_HANDLE_FILE_INFORMATION again{};
            const bool bSame =
                hData != INVALID_HANDLE_VALUE && GetFileInformationByHandle(hFile, &first) &&
                GetFileInformationByHandle(hData, &again) && first.dwVolumeSerialNumber == again.dwVolumeSerialNumber &&
                first.nFileIndexHigh == again.nFileIndexHigh && first.nFileIndexLow == again.nFileIndexLow;
            // Taken before any handle is closed: the open's own error if it failed, otherwise
            // ELOOP, because the name now leads to a different file or the two could not be
            // compared.
            const int nErrno = hData == INVALID_HANDLE_VALUE ? errno : ELOOP;
            if (!bSame)
            {
                if (hData != INVALID_HANDLE_VALUE)
                {
                    CloseHandle(hData);
                }
                return fail(nErrno);
            }
            // From here on the second handle is the file; the first, which sees the reparse point
            // itself, is no longer needed.
            CloseHandle(hFile);
            hFile = hData;
        }
    }
    if (bWrite)
    {
        // A folder cannot be written, as POSIX's open says with EISDIR.
        BY_HANDLE_FILE_INFORMATION file{};
        const bool bKnown = GetFileInformationByHandle(hFile, &file);
        if (bKnown && (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        {
            return fail(EISDIR);
        }
        // A file with more than one hard link is also reachable under another name, and writing
        // here would change it there too. Under no-follow it is refused like a link, and so is a
        // file whose link count cannot be read.
        if (bNoFollow && dwDisposition != CREATE_NEW && (!bKnown || file.nNumberOfLinks > 1))
        {
            return fail(bKnown ? ELOOP : ErrnoOfWin32(GetLastError()));
        }
    }
    // Truncate works on the member, so the handle is stored first; from this point Reset, not
    // fail, does the closing.
    m_nHandle = reinterpret_cast<intptr_t>(hFile);
    if (bTruncateLater && !Truncate(0))
    {
        const int nErrno = errno;
        Reset();
        errno = nErrno;
        return false;
    }
    return true;
}

void CNativeFile::Reset()
{
    if (m_nHandle != kInvalid)
    {
        CloseHandle(Handle(m_nHandle));
        m_nHandle = kInvalid;
    }
}

// The member is cleared before the handle is closed, so a failed close is reported once and never
// tried again on a stale handle. Closing an object that holds nothing succeeds. Reset, by
// contrast, drops any close error.
bool CNativeFile::Close()
{
    if (m_nHandle == kInvalid)
    {
        return true;
    }
    const HANDLE hFile = Handle(m_nHandle);
    m_nHandle = kInvalid;
    return CloseHandle(hFile) || FailWithLastError();
}

// One read at the file pointer, which may return fewer than n bytes; callers loop until 0, the
// end, or -1, an error. A pipe whose writer has gone counts as ended.
int64_t CNativeFile::ReadSome(void* p, std::size_t n)
{
    DWORD dwRead = 0;
    if (!ReadFile(Handle(m_nHandle), p, static_cast<DWORD>(n < kMaxTransfer ? n : kMaxTransfer), &dwRead, nullptr))
    {
        if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE)
        {
            return 0;
        }
        FailWithLastError();
        return -1;
    }
    return dwRead;
}

// Keeps reading until n bytes or the end of the file. An error after some bytes returns the count
// so far, so a short result alone does not prove the end was reached. On these handles a read at
// an offset also moves the file pointer, so a ReadSome afterwards continues from there.
int64_t CNativeFile::ReadAt(void* p, std::size_t n, uint64_t nOffset) const
{
    auto* pBytes = static_cast<unsigned char*>(p);
    std::size_t nTotal = 0;
    while (nTotal < n)
    {
        OVERLAPPED overlapped = At(nOffset + nTotal);
        // A request for 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        const std::size_t nAsk = n - nTotal < kMaxTransfer ? n - nTotal : kMaxTransfer;
        DWORD dwRead = 0;
        if (!ReadFile(Handle(m_nHandle), pBytes + nTotal, static_cast<DWORD>(nAsk), &dwRead, &overlapped))
        {
            if (GetLastError() == ERROR_HANDLE_EOF)
            {
                break;
            }
            FailWithLastError();
            return nTotal > 0 ? static_cast<int64_t>(nTotal) : -1;
        }
        if (dwRead == 0)
        {
            break;
        }
        nTotal += dwRead;
    }
    return static_cast<int64_t>(nTotal);
}

// On failure the pieces already written stay in the file and their number is not reported.
bool CNativeFile::WriteAll(const void* p, std::size_t n)
{
    const auto* pBytes = static_cast<const unsigned char*>(p);
    std::size_t nDone = 0;
    while (nDone < n)
    {
        const std::size_t nAsk = n - nDone < kMaxTransfer ? n - nDone : kMaxTransfer;
        DWORD dwWritten = 0;
        if (!WriteFile(Handle(m_nHandle), pBytes + nDone, static_cast<DWORD>(nAsk), &dwWritten, nullptr))
        {
            return FailWithLastError();
        }
        // A write that succeeds but moves nothing would repeat forever, so it is treated as a full
        // disk.
        if (dwWritten == 0)
        {
            errno = ENOSPC;
            return false;
        }
        nDone += dwWritten;
    }
    return true;
}

bool CNativeFile::WriteAllAt(const void* p, std::size_t n, uint64_t nOffset)
{
    const auto* pBytes = static_cast<const unsigned char*>(p);
    std::size_t nDone = 0;
    while (nDone < n)
    {
        OVERLAPPED overlapped = At(nOffset + nDone);
        const std::size_t nAsk = n - nDone < kMaxTransfer ? n - nDone : kMaxTransfer;
        DWORD dwWritten = 0;
        if (!WriteFile(Handle(m_nHandle), pBytes + nDone, static_cast<DWORD>(nAsk), &dwWritten, &overlapped))
        {
            return FailWithLastError();
        }
        if (dwWritten == 0)
        {
            errno = ENOSPC;
            return false;
        }
        nDone += dwWritten;
    }
    return true;
}

bool CNativeFile::Stat(CFileInfo& info) const
{
    return FileInfoOfHandle(Handle(m_nHandle), info);
}

bool CNativeFile::Size(uint64_t& nSize) const
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(Handle(m_nHandle), &size))
    {
        return FailWithLastError();
    }
    nSize = static_cast<uint64_t>(size.QuadPart);
    return true;
}

// Sets the length directly, without moving the file pointer; a size beyond the present end makes
// the file longer.
bool CNativeFile::Truncate(uint64_t nSize)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(nSize);
    return SetFileInformationByHandle(Handle(m_nHandle), FileEndOfFileInfo, &end, sizeof(end)) || FailWithLastError();
}

// Takes seconds, while Stat reports nanoseconds. The null argument leaves the creation time as it
// is.
bool CNativeFile::SetTimes(int64_t nAccessed, int64_t nModified)
{
    const FILETIME accessed = FileTimeOfSeconds(nAccessed);
    const FILETIME modified = FileTimeOfSeconds(nModified);
    return SetFileTime(Handle(m_nHandle), nullptr, &accessed, &modified) || FailWithLastError();
}

// Only the owner's write bit has an effect: 0644 clears the read-only attribute and 0444 sets it.
// The present attributes are read first so that others, such as hidden, survive.
bool CNativeFile::SetPermissions(uint32_t nPermissions)
{
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(Handle(m_nHandle), FileBasicInfo, &basic, sizeof(basic)))
    {
        return FailWithLastError();
    }
    DWORD dwAttributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
    if ((nPermissions & 0200) == 0)
    {
        dwAttributes |= FILE_ATTRIBUTE_READONLY;
    }
    // Zero times leave the times as they are; zero attributes would too, so "normal" stands for none.
    FILE_BASIC_INFO change{};
    change.FileAttributes = dwAttributes != 0 ? dwAttributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(Handle(m_nHandle), FileBasicInfo, &change, sizeof(change)) || FailWithLastError();
}

bool CNativeFile::Flush()
{
    return FlushFileBuffers(Handle(m_nHandle)) || FailWithLastError();
}

// The handle is closed whether or not the flush works, and a flush error is kept across Reset for
// the caller.
bool CNativeFile::CloseForVolumeFlush()
{
    // Flushing a whole volume needs administrator rights on Windows: each file's own flush is the rule here.
    if (!Flush())
    {
        const int nErrno = errno;
        Reset();
        errno = nErrno;
        return false;
    }
    return Close();
}

void CNativeFile::AdviseSequential(uint64_t)
{
    // Windows reads ahead on its own once it sees a file read in order.
}

// Locks from offset 0 over the largest range the call can name, so an empty file can be locked
// too. It does not wait: EWOULDBLOCK means another handle holds a lock, any other errno is a real
// failure. The lock lasts until the handle is closed.
bool CNativeFile::TryLockExclusive()
{
    OVERLAPPED overlapped{};
    if (LockFileEx(Handle(m_nHandle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &overlapped))
    {
        return true;
    }
    if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING)
    {
        errno = EWOULDBLOCK;
        return false;
    }
    return FailWithLastError();
}
