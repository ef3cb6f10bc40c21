#include "update/files/atomic_file.h"

#include "update/files/native_fs.h"
#include "update/files/program_files.h"
#include "update/files/text.h"
#include "update/files/win_path.h"

#include <cerrno>
#include <chrono>
#include <random>
#include <set>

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
    m_file.Reset();
    if (!m_temp.empty())
    {
        RemoveFile(m_temp);
    }
}

CAtomicFile::CAtomicFile(CAtomicFile&& other) noexcept
    : m_file(std::move(other.m_file)), m_temp(std::move(other.m_temp)), m_target(std::move(other.m_target))
{
    other.m_temp.clear();
}

bool CAtomicFile::Create(const fs::path& target, uint32_t nPermissions, const fs::path* pFolder)
{
    thread_local std::mt19937_64 random(
        std::random_device{}() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const fs::path folder = pFolder != nullptr ? *pFolder : FolderOf(target);
    std::string strBase = Utf8FileName(target);
    if (strBase.size() > 200)
    {
        // Cut before a character, not inside one.
        std::size_t nCut = 200;
        while (nCut > 0 && (static_cast<unsigned char>(strBase[nCut]) & 0xC0) == 0x80)
        {
            --nCut;
        }
        strBase.resize(nCut);
    }
    for (int nAttempt = 0; nAttempt < 100; ++nAttempt)
    {
        std::string strName = "." + strBase + std::string(kTempMarker);
        for (int i = 0; i < 6; ++i)
        {
            strName.push_back(kLetters[random() % (sizeof(kLetters) - 1)]);
        }
        strName += kTempSuffix;
        const fs::path path = folder / NativePath(strName);
        if (m_file.Open(path, kOpenWrite | kOpenCreate | kOpenExclusive | kOpenNoFollow, nPermissions))
        {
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
    if (!m_file.IsOpen())
    {
        return !m_temp.empty();
    }
    const bool bSynced = m_file.Flush();
    const int nErrno = errno;
    const bool bClosed = m_file.Close();
    if (bClosed && !bSynced)
    {
        errno = nErrno;
    }
    return bSynced && bClosed;
}

bool CAtomicFile::CloseUnflushed()
{
    if (!m_file.IsOpen())
    {
        return !m_temp.empty();
    }
    return m_file.CloseForVolumeFlush();
}

bool CAtomicFile::Rename()
{
    if (m_temp.empty() || m_file.IsOpen())
    {
        errno = EBADF;
        return false;
    }
    if (!MoveFileOver(m_temp, m_target))
    {
        return false;
    }
    m_temp.clear();
    return true;
}

bool CAtomicFile::Replace()
{
    return Rename() && FlushFolder(FolderOf(m_target));
}

bool CMakeRoom::BlocksFolderOf(const fs::path& target) const
{
    auto it = target.begin();
    for (const fs::path& part : blocker)
    {
        if (it == target.end() || *it != part)
        {
            return false;
        }
        ++it;
    }
    return it != target.end();
}

bool CMakeRoom::Make(const fs::path& target, std::set<fs::path>& folders) const
{
    for (const CRemoval& removal : removals)
    {
        CFileInfo info;
        if (!StatPath(removal.path, info, false))
        {
            if (errno == ENOENT)
            {
                continue; // gone already: another file of the batch made the same room, or a run before this one
            }
            return false;
        }
        if ((info.eType == EFileType::Folder) != removal.bFolder)
        {
            continue; // the file made way for a folder another file of the batch went into
        }
        if (!(removal.bFolder ? RemoveFolder(removal.path) : RemoveFile(removal.path)))
        {
            return false;
        }
        // The folders below the blocker go with it: only the one that held it is left to flush.
        folders.insert(FolderOf(blocker));
    }
    std::vector<fs::path> missing;
    CFileInfo info;
    for (fs::path folder = target.parent_path(); !folder.empty() && !StatPath(folder, info, false);
         folder = folder.parent_path())
    {
        missing.push_back(folder);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    {
        if (!MakeFolder(*it) && errno != EEXIST)
        {
            return false;
        }
        folders.insert(FolderOf(*it));
        folders.insert(*it);
    }
    return true;
}

void CReplaceBatch::Add(CAtomicFile&& file, std::string strLabel, uint64_t nBytes, std::optional<CMakeRoom> room)
{
    m_files.push_back({std::move(file), std::move(strLabel), std::move(room)});
    m_nBytes += nBytes;
}

bool CReplaceBatch::Commit(std::string* pFailedLabel)
{
    std::vector<Pending> files = std::move(m_files);
    m_files.clear();
    m_nBytes = 0;
    // The files not renamed are removed here, before the caller reads errno: the reason stays the failure's.
    const auto fail = [&files, pFailedLabel](const std::string& strLabel)
    {
        const int nErrno = errno;
        if (pFailedLabel != nullptr)
        {
            *pFailedLabel = strLabel;
        }
        files.clear();
        errno = nErrno;
        return false;
    };
    // One flush per file system the batch touches puts every file's data on disk before any rename (the
    // temporaries' folders: a target's folder may be made only when room is made for it).
    std::set<fs::path> folders;
    for (const Pending& pending : files)
    {
        folders.insert(FolderOf(pending.file.m_temp));
    }
    if (!FlushVolumes(folders))
    {
        return files.empty() ? false : fail(files.front().strLabel);
    }
    for (Pending& pending : files)
    {
        if (pending.room && !pending.room->Make(pending.file.m_target, folders))
        {
            return fail(pending.strLabel);
        }
        if (!pending.file.Rename())
        {
            return fail(pending.strLabel);
        }
        folders.insert(FolderOf(pending.file.m_target));
    }
    for (const fs::path& folder : folders)
    {
        if (!FlushFolder(folder))
        {
            return fail(files.front().strLabel);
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

namespace
{

void RemoveStaleIn(const fs::path& folder, bool bTop, int& nRemoved, CFolderListingCache* pListings);

// Removes the record's file of folder when it is a temporary the program left, or walks the folder it is: true
// when it went.
bool RemovesStale(const fs::path& folder, const CFolderRecord& record, bool bTop, int& nRemoved,
                  CFolderListingCache* pListings)
{
    const fs::path path = folder / NativePath(record.strName);
    EFileType eType = record.eType;
    if (eType == EFileType::Other)
    {
        CFileInfo info;
        eType = StatPath(path, info, false) ? info.eType : EFileType::Missing;
    }
    // Links, to folders or files, are not followed.
    if (eType == EFileType::Folder)
    {
        RemoveStaleIn(path, false, nRemoved, pListings);
        return false;
    }
    std::string strTarget;
    const bool bOurs = eType == EFileType::Regular &&
                       (IsAtomicTemporaryName(record.strName) ||
                        (IsEarlierTemporaryName(record.strName, &strTarget) && IsEarlierOwnTarget(strTarget, bTop)));
    if (bOurs && RemoveFile(path))
    {
        ++nRemoved;
        return true;
    }
    return false;
}

// RemoveStaleTemporaries below one folder; bTop for the folder the run started in.
void RemoveStaleIn(const fs::path& folder, bool bTop, int& nRemoved, CFolderListingCache* pListings)
{
    std::vector<CFolderRecord> records;
    if (!ListFolder(folder, records))
    {
        return;
    }
    std::vector<CFolderRecord> left;
    left.reserve(records.size());
    for (CFolderRecord& record : records)
    {
        if (!RemovesStale(folder, record, bTop, nRemoved, pListings))
        {
            left.push_back(std::move(record));
        }
    }
    if (pListings != nullptr)
    {
        pListings->Learn(folder, std::move(left));
    }
}

} // namespace

int RemoveStaleTemporaries(const fs::path& folder, CFolderListingCache* pListings)
{
    int nRemoved = 0;
    RemoveStaleIn(folder, true, nRemoved, pListings);
    return nRemoved;
}
