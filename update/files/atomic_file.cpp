/*
 * Writes data to a randomly named temporary beside its target and renames it into place, singly or
 * in batches, and sweeps up temporaries left by earlier runs. A CAtomicFile goes through Create,
 * writes to its descriptor, a close and then the rename; a non-empty m_temp marks a temporary the
 * destructor still has to remove. CReplaceBatch flushes its files together before it renames them.
 * The name checks further down mirror the pattern that Create builds.
 */
#include "update/files/atomic_file.h"

#include "update/files/program_files.h"
#include "update/files/text.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

fs::path FolderOf(const fs::path& target)
{
    return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

} // namespace

CAtomicFile::~CAtomicFile()
{
    m_fd.Reset();
    if (!m_temp.empty())
    {
        ::unlink(m_temp.c_str());
    }
}

CAtomicFile::CAtomicFile(CAtomicFile&& other) noexcept
    : m_fd(other.m_fd.Release()), m_temp(std::move(other.m_temp)), m_target(std::move(other.m_target))
{
    // A moved-from path has an unspecified value; if the name stayed, other's destructor would
    // unlink the file that the new object now owns.
    other.m_temp.clear();
}

bool CAtomicFile::Create(const fs::path& target, mode_t nMode)
{
    thread_local std::mt19937_64 random(
        std::random_device{}() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string strBase = target.filename().string();
    // Leaves room for what is added: 1 + 200 + 14 + 6 + 4 = 225 bytes, within the 255 that common
    // Linux file systems allow for a name.
    if (strBase.size() > 200)
    {
        strBase.resize(200);
    }
    for (int nAttempt = 0; nAttempt < 100; ++nAttempt)
    {
        std::string strName = "." + strBase + std::string(kTempMarker);
        for (int i = 0; i < 6; ++i)
        {
            strName.push_back(kLetters[random() % (sizeof(kLetters) - 1)]);
        }
        strName += kTempSuffix;
        const fs::path path = folder / strName;
        // O_EXCL makes open fail with EEXIST when the name is taken, even by a symbolic link, so
        // no existing file is ever opened; only that error leads to another name.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, nMode);
        if (fd >= 0)
        {
            m_fd.Reset(fd);
            m_temp = path;
            m_target = target;
            return true;
        }
        if (errno != EEXIST)
        {
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

bool CAtomicFile::Close()
{
    if (!m_fd.IsValid())
    {
        return !m_temp.empty();
    }
    const bool bSynced = ::fsync(m_fd.Get()) == 0;
    // Closing may overwrite errno, so the error from fsync is kept and put back unless the close
    // failed as well.
    const int nErrno = errno;
    const bool bClosed = m_fd.Close();
    if (bClosed && !bSynced)
    {
        errno = nErrno;
    }
    return bSynced && bClosed;
}

bool CAtomicFile::CloseUnflushed()
{
    if (!m_fd.IsValid())
    {
        return !m_temp.empty();
    }
    return m_fd.Close();
}

bool CAtomicFile::Rename()
{
    if (m_temp.empty() || m_fd.IsValid())
    {
        errno = EBADF;
        return false;
    }
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0)
    {
        return false;
    }
    // The temporary's name is gone now; clearing it leaves the destructor nothing to unlink and
    // makes a second Rename fail with EBADF.
    m_temp.clear();
    return true;
}

bool CAtomicFile::Replace()
{
    // False can also come from the folder flush, when the target already has its new content.
    return Rename() && SyncFolder(FolderOf(m_target));
}

void CReplaceBatch::Add(CAtomicFile&& file, std::string strLabel, uint64_t nBytes)
{
    m_files.push_back({std::move(file), std::move(strLabel)});
    m_nBytes += nBytes;
}

bool CReplaceBatch::Commit(std::string* pFailedLabel)
{
    // The local vector owns the files from here, so on every return its destructors remove the
    // temporaries not yet renamed, and the batch itself is already empty.
    std::vector<Pending> files = std::move(m_files);
    m_files.clear();
    m_nBytes = 0;
    // One flush per file system the batch touches puts every file's data on disk before any rename.
    std::set<fs::path> folders;
    for (const Pending& pending : files)
    {
        folders.insert(FolderOf(pending.file.m_target));
    }
    std::set<dev_t> devices;
    for (const fs::path& folder : folders)
    {
        const CUniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st
        {
        };
        // insert reports true only for the first folder on a device, so three folders on two file
        // systems cost two syncfs calls. A failure here comes before the first rename and leaves
        // every target untouched.
        if (!fd.IsValid() || ::fstat(fd.Get(), &st) != 0 ||
            (devices.insert(st.st_dev).second && ::syncfs(fd.Get()) != 0))
        {
            if (pFailedLabel != nullptr && !files.empty())
            {
                *pFailedLabel = files.front().strLabel;
            }
            return false;
        }
    }
    for (Pending& pending : files)
    {
        // Files renamed before a failure keep their new content; there is no rollback.
        if (!pending.file.Rename())
        {
            if (pFailedLabel != nullptr)
            {
                *pFailedLabel = pending.strLabel;
            }
            return false;
        }
    }
    for (const fs::path& folder : folders)
    {
        if (!SyncFolder(folder))
        {
            if (pFailedLabel != nullptr)
            {
                *pFailedLabel = files.front().strLabel;
            }
            return false;
        }
    }
    return true;
}

void CReplaceBatch::Discard()
{
    m_files.clear();
    m_nBytes = 0;
}

namespace
{

constexpr std::size_t kRandomLength = 6;

// Whether name ends in a dot, six letters or digits and ".tmp"; nPrefix gets the length before that dot.
bool EndsWithRandomPart(std::string_view name, std::size_t& nPrefix)
{
    const std::size_t nSuffix = CAtomicFile::kTempSuffix.size();
    if (name.size() < 1 + kRandomLength + nSuffix || name.substr(name.size() - nSuffix) != CAtomicFile::kTempSuffix)
    {
        return false;
    }
    const std::string_view random = name.substr(name.size() - nSuffix - kRandomLength, kRandomLength);
    for (const char c : random)
    {
        const bool bAlnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!bAlnum)
        {
            return false;
        }
    }
    // The count includes the separator before the random part, which callers check themselves:
    // ".a.Ab12Z9.tmp" has 13 characters, giving 13 - 4 - 6 = 3.
    nPrefix = name.size() - nSuffix - kRandomLength;
    return true;
}

// Whether an earlier-form temporary with this target is one the program made: it writes archives everywhere,
// and its manifest, release file and accepted-release record in the top folder.
bool IsEarlierOwnTarget(std::string_view target, bool bTopFolder)
{
    if (target.size() > 5 && target.substr(target.size() - 5) == ".pack")
    {
        return true;
    }
    return bTopFolder && (EqualsIgnoreCase(target, kManifestFileName) || EqualsIgnoreCase(target, kReleaseFileName) ||
                          target == kAcceptedReleaseFileName);
}

} // namespace

bool IsAtomicTemporaryName(std::string_view name)
{
    std::size_t nPrefix = 0;
    if (!EndsWithRandomPart(name, nPrefix))
    {
        return false;
    }
    // A dot, at least one character of the target's name, then the marker right before the random part.
    const std::string_view marker = CAtomicFile::kTempMarker;
    return nPrefix >= 2 + marker.size() && name.front() == '.' &&
           name.substr(nPrefix - marker.size(), marker.size()) == marker;
}

bool IsEarlierTemporaryName(std::string_view name, std::string* pTarget)
{
    std::size_t nPrefix = 0;
    // A dot, at least one character of the target's name, a dot, the random part, the suffix.
    if (!EndsWithRandomPart(name, nPrefix) || nPrefix < 3 || name.front() != '.' || name[nPrefix - 1] != '.' ||
        IsAtomicTemporaryName(name))
    {
        return false;
    }
    if (pTarget != nullptr)
    {
        // Drops the leading dot and the one before the random part: ".kelvorn.exe.Ab12Z9.tmp" has
        // a prefix of 13, so 11 characters from position 1 give "kelvorn.exe".
        pTarget->assign(name.substr(1, nPrefix - 2));
    }
    return true;
}

// Type, name and depth alone decide, so a temporary still being written matches too; call this
// while no CAtomicFile is open below folder.
int RemoveStaleTemporaries(const fs::path& folder)
{
    int nRemoved = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    const fs::recursive_directory_iterator end{};
    std::string strTarget;
    for (; !ec && it != end; it.increment(ec))
    {
        std::error_code ecType;
        // is_regular_file follows links, so a link to a regular file has to be ruled out
        // separately. An entry whose type cannot be read is skipped.
        if (!it->is_regular_file(ecType) || it->is_symlink(ecType))
        {
            continue;
        }
        const std::string strName = it->path().filename().string();
        const bool bOurs = IsAtomicTemporaryName(strName) || (IsEarlierTemporaryName(strName, &strTarget) &&
                                                              IsEarlierOwnTarget(strTarget, it.depth() == 0));
        if (bOurs && ::unlink(it->path().c_str()) == 0)
        {
            ++nRemoved;
        }
    }
    return nRemoved;
}
