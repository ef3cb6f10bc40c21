#include "update/files/native_fs.h"

#include "long_path.h"
#include "win32_error.h"
#include "win32_info.h"

#include "update/files/program_files.h"
#include "update/files/utf16.h"

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace
{

fs::path FolderOrCurrent(const fs::path& folder)
{
    return folder.empty() ? fs::path(L".") : folder;
}

// Whether a move over the file at path was refused because a program holds the file: opening it to write is
// refused as a sharing violation (a running program's file is), or it is a plain writable file, which a folder
// that let the new file be made beside it refuses to replace only while the file is open.
bool IsHeldOpen(const std::wstring& strPath)
{
    const HANDLE hFile =
        CreateFileW(strPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        return IsInUseError(GetLastError());
    }
    CloseHandle(hFile);
    const DWORD dwAttributes = GetFileAttributesW(strPath.c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES &&
           (dwAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

} // namespace

fs::path NativePath(std::string_view strUtf8)
{
    return fs::path(WideFromUtf8(strUtf8));
}

std::string Utf8Path(const fs::path& path)
{
    return Utf8FromWide(path.native());
}

std::string Utf8FileName(const fs::path& path)
{
    return Utf8FromWide(path.filename().native());
}

bool FindsNamesInAnyCase()
{
    return true;
}

std::string StoredFileName(const fs::path& path)
{
    WIN32_FIND_DATAW found{};
    const HANDLE hFind =
        FindFirstFileExW(Win32Path(path).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (hFind == INVALID_HANDLE_VALUE)
    {
        return Utf8FileName(path);
    }
    FindClose(hFind);
    return Utf8FromWide(found.cFileName);
}

bool StatPath(const fs::path& path, CFileInfo& info, bool bFollowLinks)
{
    const std::wstring strPath = Win32Path(path);
    const DWORD dwFlags = FILE_FLAG_BACKUP_SEMANTICS | (bFollowLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE hFile =
        CreateFileW(strPath.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, dwFlags, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        return FailWithLastError();
    }
    const bool bDone = FileInfoOfHandle(hFile, info);
    const int nErrno = errno;
    if (bDone && !bFollowLinks)
    {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (GetFileInformationByHandleEx(hFile, FileAttributeTagInfo, &tag, sizeof(tag)) &&
            (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT))
        {
            info.eType = EFileType::Link;
        }
    }
    CloseHandle(hFile);
    errno = nErrno;
    return bDone;
}

bool MayRun(const fs::path& path)
{
    CFileInfo info;
    return StatPath(path, info) && info.eType == EFileType::Regular;
}

bool CanonicalPath(const fs::path& path, fs::path& canonical)
{
    // The place the system opens, every symbolic link, junction and mount point on the way followed: its final
    // name is where a removal through this path would take effect.
    const std::wstring strPath = Win32Path(path.empty() ? fs::path(L".") : path);
    const HANDLE hFile =
        CreateFileW(strPath.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        return FailWithLastError();
    }
    std::wstring strFinal(MAX_PATH, L'\0');
    DWORD dwLength = 0;
    for (;;)
    {
        dwLength = GetFinalPathNameByHandleW(hFile, strFinal.data(), static_cast<DWORD>(strFinal.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (dwLength == 0 || dwLength < strFinal.size())
        {
            break;
        }
        // Too small: dwLength is the size it needs, the closing null included.
        strFinal.resize(dwLength);
    }
    const DWORD dwError = GetLastError();
    CloseHandle(hFile);
    if (dwLength != 0)
    {
        strFinal.resize(dwLength);
        canonical = fs::path(PlainForm(strFinal));
        return true;
    }
    // Wine cannot name some long paths (more data whatever the buffer). A name that is no reparse point itself
    // lies where its folder's final name leads.
    std::error_code ec;
    fs::path full = fs::absolute(path.empty() ? fs::path(L".") : path, ec).lexically_normal();
    if (!full.has_filename())
    {
        full = full.parent_path();
    }
    const DWORD dwAttributes = ec ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(Win32Path(full).c_str());
    fs::path folder;
    if (dwError == ERROR_MORE_DATA && dwAttributes != INVALID_FILE_ATTRIBUTES &&
        !(dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && full.parent_path() != full &&
        CanonicalPath(full.parent_path(), folder))
    {
        canonical = folder / full.filename();
        return true;
    }
    SetLastError(dwError);
    return FailWithLastError();
}

bool CFolderHandle::Open(const fs::path& folder)
{
    // Nothing is held open: a name is asked about by its whole path.
    m_folder = folder;
    return true;
}

bool CFolderHandle::Stat(std::string_view strName, CFileInfo& info, bool bFollowLinks) const
{
    return StatPath(m_folder / NativePath(strName), info, bFollowLinks);
}

bool MoveFileOver(const fs::path& from, const fs::path& to)
{
    const std::wstring strFrom = Win32Path(from);
    const std::wstring strTo = Win32Path(to);
    // The durability rule on Windows: the file's own data were flushed before it was closed, and the move itself
    // is written through. A target in use (an antivirus scanner, an editor, the running game) is waited for.
    return RetryWhileInUse(
        [&]
        {
            if (MoveFileExW(strFrom.c_str(), strTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            {
                return true;
            }
            // A target held open without sharing is refused as "access denied": told apart by trying to open it.
            if (GetLastError() == ERROR_ACCESS_DENIED && IsHeldOpen(strTo))
            {
                SetLastError(ERROR_SHARING_VIOLATION);
            }
            return false;
        });
}

bool RemoveFile(const fs::path& path)
{
    // Not waited for: a removal that fails is reported and the run goes on, and the one lock file a
    // removal may meet (LockFolder's) is held on purpose.
    const std::wstring strPath = Win32Path(path);
    if (DeleteFileW(strPath.c_str()))
    {
        return true;
    }
    const DWORD dwError = GetLastError();
    // As POSIX removes a name whatever the file's own permission bits, a read-only file goes too.
    const DWORD dwAttributes = GetFileAttributesW(strPath.c_str());
    const bool bReadOnlyFile = dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_READONLY) &&
                               !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
    if (dwError == ERROR_ACCESS_DENIED && bReadOnlyFile &&
        SetFileAttributesW(strPath.c_str(), dwAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)))
    {
        if (DeleteFileW(strPath.c_str()))
        {
            return true;
        }
        const DWORD dwAgain = GetLastError();
        SetFileAttributesW(strPath.c_str(), dwAttributes);
        SetLastError(dwAgain);
        return FailWithLastError();
    }
    SetLastError(dwError);
    return FailWithLastError();
}

bool RemoveFolder(const fs::path& path)
{
    return RemoveDirectoryW(Win32Path(path).c_str()) || FailWithLastError();
}

bool MakeFolder(const fs::path& path)
{
    return CreateDirectoryW(Win32Path(path).c_str(), nullptr) || FailWithLastError();
}

bool ListFolder(const fs::path& folder, std::vector<CFolderRecord>& records)
{
    WIN32_FIND_DATAW found{};
    const std::wstring strPattern = Win32Path(FolderOrCurrent(folder) / L"*");
    const HANDLE hFind = FindFirstFileExW(strPattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                          FIND_FIRST_EX_LARGE_FETCH);
    if (hFind == INVALID_HANDLE_VALUE)
    {
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
        {
            // A folder without even "." and "..": a drive's root that holds nothing.
            return true;
        }
        return FailWithLastError();
    }
    do
    {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..")
        {
            continue;
        }
        EFileType eType = EFileType::Regular;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        {
            eType = EFileType::Link;
        }
        else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        {
            eType = EFileType::Folder;
        }
        records.push_back({Utf8FromWide(name), eType});
    } while (FindNextFileW(hFind, &found));
    const DWORD dwError = GetLastError();
    FindClose(hFind);
    if (dwError != ERROR_NO_MORE_FILES)
    {
        SetLastError(dwError);
        return FailWithLastError();
    }
    return true;
}

bool FlushFolder(const fs::path&)
{
    // The move was written through (MoveFileOver); a folder cannot be flushed on its own.
    return true;
}

bool FlushVolumes(const std::set<fs::path>&)
{
    // The files were flushed one by one as they were closed (CloseForVolumeFlush).
    return true;
}

bool FreeDiskSpace(const fs::path& folder, uint64_t& nFree, uint64_t* pTotal)
{
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    if (!GetDiskFreeSpaceExW(Win32Path(FolderOrCurrent(folder)).c_str(), &available, &total, nullptr))
    {
        return FailWithLastError();
    }
    nFree = available.QuadPart;
    if (pTotal != nullptr)
    {
        *pTotal = total.QuadPart;
    }
    return true;
}

bool MayWriteIn(const fs::path&)
{
    // Only the folder's access list could tell, and the read-only attribute of a folder does not: unsure.
    return true;
}

bool IsDiskFullErrno(int nErrno)
{
    return nErrno == ENOSPC || nErrno == EFBIG;
}

bool LockFolder(const fs::path& folder, CNativeFile& holder)
{
    // LockFileEx needs a file. This one is made hidden and goes when its last handle closes, however the process
    // ends; it is opened without delete sharing, so a second opener, which asks to delete it on close too, is
    // refused (a sharing violation) while the first holds it, and so is anyone removing it.
    holder.Reset();
    const std::wstring strPath = Win32Path(FolderOrCurrent(folder) / NativePath(kFolderLockName));
    const HANDLE hFile =
        CreateFileW(strPath.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        if (IsInUseError(GetLastError()))
        {
            errno = EWOULDBLOCK;
            return false;
        }
        return FailWithLastError();
    }
    holder.m_nHandle = reinterpret_cast<intptr_t>(hFile);
    if (!holder.TryLockExclusive())
    {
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
    // The handed handle must be the folder's lock file, open: nobody else can open that file while it is, so
    // whoever holds the handle holds the lock.
    const HANDLE hFile = reinterpret_cast<HANDLE>(nHandle);
    if (hFile == nullptr || hFile == INVALID_HANDLE_VALUE || GetFileType(hFile) != FILE_TYPE_DISK)
    {
        errno = EBADF;
        return false;
    }
    std::wstring strHanded(32768, L'\0');
    const DWORD dwHanded =
        GetFinalPathNameByHandleW(hFile, strHanded.data(), static_cast<DWORD>(strHanded.size()), FILE_NAME_NORMALIZED);
    const HANDLE hFolder = CreateFileW(Win32Path(FolderOrCurrent(folder)).c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::wstring strFolder(32768, L'\0');
    const DWORD dwFolder = hFolder == INVALID_HANDLE_VALUE
                               ? 0
                               : GetFinalPathNameByHandleW(hFolder, strFolder.data(),
                                                           static_cast<DWORD>(strFolder.size()), FILE_NAME_NORMALIZED);
    if (hFolder != INVALID_HANDLE_VALUE)
    {
        CloseHandle(hFolder);
    }
    if (dwHanded == 0 || dwHanded >= strHanded.size() || dwFolder == 0 || dwFolder >= strFolder.size())
    {
        return FailWithLastError();
    }
    strHanded.resize(dwHanded);
    strFolder.resize(dwFolder);
    const std::wstring strExpected = strFolder + L"\\" + NativePath(kFolderLockName).native();
    if (CompareStringOrdinal(strHanded.c_str(), -1, strExpected.c_str(), -1, TRUE) != CSTR_EQUAL)
    {
        errno = EINVAL;
        return false;
    }
    if (!SetHandleInformation(hFile, HANDLE_FLAG_INHERIT, 0))
    {
        return FailWithLastError();
    }
    holder.Reset();
    holder.m_nHandle = nHandle;
    return true;
}

bool LinkFile(const fs::path& from, const fs::path& to)
{
    return CreateHardLinkW(Win32Path(to).c_str(), Win32Path(from).c_str(), nullptr) || FailWithLastError();
}

namespace
{

fs::path& OwnProgramPathOverride()
{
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
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD dwLength = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (dwLength == 0)
        {
            FailWithLastError();
            return {};
        }
        if (dwLength < buffer.size())
        {
            buffer.resize(dwLength);
            return fs::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool OwnProgramInfo(CFileInfo& info)
{
    const fs::path self = OwnProgramPath();
    if (self.empty())
    {
        errno = ENOENT;
        return false;
    }
    return StatPath(self, info);
}
