#include "update/zip/pack_archive.h"

#include "update/files/atomic_file.h"
#include "update/files/native_fs.h"
#include "update/files/safe_path.h"
#include "update/files/win_path.h"
#include "update/zip/pack_archive_impl.h"
#include "update/zip/zip_entry_name.h"
#include "update/zip/zip_exceptions.h"

#include <cerrno>
#include <optional>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace
{

constexpr uint32_t kOwnerWrite = 0200;

// Folders made for one entry; removed again (when still empty) unless the entry lands.
class CCreatedFolders
{
public:
    explicit CCreatedFolders(CFolderListingCache* pListings) : m_pListings(pListings) {}
    ~CCreatedFolders()
    {
        for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it)
        {
            if (RemoveFolder(*it) && m_pListings != nullptr)
            {
                m_pListings->NoteRemoved(*it);
            }
        }
    }
    CCreatedFolders(const CCreatedFolders&) = delete;
    CCreatedFolders& operator=(const CCreatedFolders&) = delete;

    // Creates folder and its missing parents. strShownPath names it in exceptions. What stands where one of them
    // goes, when it is not a folder and pMaker lets it go, is blocker then, and nothing is created: the folders
    // are made when it has gone.
    void Create(const fs::path& folder, const std::string& strShownPath, CRoomMaker* pMaker,
                std::optional<CMakeRoom>& room)
    {
        std::vector<fs::path> missing;
        fs::path existing = folder;
        while (!existing.empty() && State(existing) == CFolderListingCache::EFolder::Missing)
        {
            missing.push_back(existing);
            existing = existing.parent_path();
        }
        if (!existing.empty() && State(existing) != CFolderListingCache::EFolder::Folder)
        {
            std::string strWhy = "a file stands where a folder is needed: " + Utf8Path(existing);
            if (pMaker != nullptr)
            {
                room = pMaker->MakeRoom(existing, false, strWhy);
            }
            if (!room)
            {
                throw CFileException(CFileException::accessDenied, strShownPath, strWhy);
            }
            return;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        {
            if (!MakeFolder(*it))
            {
                throw FileExceptionFromErrno(errno, strShownPath, "cannot create the folder " + Utf8Path(*it));
            }
            m_folders.push_back(*it);
            if (m_pListings != nullptr)
            {
                m_pListings->NoteAdded(*it, true);
            }
        }
    }

    void Keep() { m_folders.clear(); }

private:
    // What stands at a folder on the way: through the run's view of its folders, which has looked at each once,
    // or asked now.
    CFolderListingCache::EFolder State(const fs::path& folder) const
    {
        if (m_pListings != nullptr)
        {
            return m_pListings->FolderAt(folder);
        }
        CFileInfo info;
        if (!StatPath(folder, info, false))
        {
            return CFolderListingCache::EFolder::Missing;
        }
        return StatPath(folder, info) && info.eType == EFileType::Folder ? CFolderListingCache::EFolder::Folder
                                                                         : CFolderListingCache::EFolder::NotAFolder;
    }

    CFolderListingCache* m_pListings;
    // Only folders made by this object, parents before children.
    std::vector<fs::path> m_folders;
};

// Whether the entry marks its file executable: execute bits in the Unix mode of an entry made on Unix (Info-ZIP
// takes the mode of any other host's entry for its DOS attributes alone, and so do we).
bool MarkedExecutable(const CZipEntryInfo& entry)
{
    return (entry.nVersionMadeBy >> 8) == kZipHostUnix && ((entry.dwExternalAttributes >> 16) & 0111) != 0;
}

// Execute bits where mode has read bits.
uint32_t WithExecute(uint32_t nMode)
{
    return nMode | ((nMode & 0444) >> 2);
}

// Permission bits of an extracted file: those a new file gets (umask applied), with the write bits following
// the entry's read-only attribute (and the mode of entries made on Unix), executable where the entry says so.
uint32_t ModeFor(const CZipEntryInfo& entry, uint32_t nNewFileMode)
{
    uint32_t nMode = nNewFileMode & 0777;
    const uint32_t dwUnixMode = entry.dwExternalAttributes >> 16;
    const bool bUnixHost = (entry.nVersionMadeBy >> 8) == kZipHostUnix && dwUnixMode != 0;
    const bool bReadOnly =
        (entry.dwExternalAttributes & kFileAttributeReadOnly) != 0 || (bUnixHost && (dwUnixMode & kOwnerWrite) == 0);
    if (MarkedExecutable(entry))
    {
        nMode = WithExecute(nMode);
    }
    if (bReadOnly)
    {
        nMode &= static_cast<uint32_t>(~0222);
    }
    else
    {
        nMode |= kOwnerWrite;
    }
    return nMode;
}

// Permission bits of a file that replaces another: the replaced file's, without the write bits when the entry
// is read-only (a publisher's choice the archive carries), and executable when the entry says so. An entry
// without execute bits takes none away: archives of the plain format carry none for any file.
uint32_t KeptMode(const CZipEntryInfo& entry, uint32_t nReplacedMode)
{
    const uint32_t dwUnixMode = entry.dwExternalAttributes >> 16;
    const bool bUnixHost = (entry.nVersionMadeBy >> 8) == kZipHostUnix && dwUnixMode != 0;
    const bool bReadOnly =
        (entry.dwExternalAttributes & kFileAttributeReadOnly) != 0 || (bUnixHost && (dwUnixMode & kOwnerWrite) == 0);
    const uint32_t nMode = MarkedExecutable(entry) ? WithExecute(nReplacedMode) : nReplacedMode;
    return bReadOnly ? (nMode & static_cast<uint32_t>(~0222)) : nMode;
}

// The destination must be a file that may be replaced, nothing yet, or a folder pMaker lets go (room is then set).
// The permission bits of the file it replaces, when there is one.
std::optional<uint32_t> CheckReplaceable(const fs::path& destination, const std::string& strShownPath,
                                         CRoomMaker* pMaker, std::optional<CMakeRoom>& room)
{
    CFileInfo st;
    if (!StatPath(destination, st, false))
    {
        return std::nullopt;
    }
    if (st.eType == EFileType::Folder)
    {
        std::string strWhy = "a folder stands where the file goes";
        if (pMaker != nullptr)
        {
            room = pMaker->MakeRoom(destination, true, strWhy);
        }
        if (!room)
        {
            throw CFileException(CFileException::accessDenied, strShownPath, strWhy);
        }
        return std::nullopt;
    }
    // rename() would replace a read-only file; Windows refuses to overwrite one, and so do we.
    if (st.eType == EFileType::Regular && (Win32AttributesOf(st) & kFileAttributeReadOnly))
    {
        throw CFileException(CFileException::accessDenied, strShownPath, "the file is read-only");
    }
    return st.eType == EFileType::Regular ? std::optional<uint32_t>(st.nPermissions) : std::nullopt;
}

// Refuses an entry that cannot fit on the file system of its folder, before anything of it is written.
void CheckRoomFor(CExtractRoom* pRoom, const fs::path& folder, uint64_t nDevice, uint64_t nBytes,
                  const std::string& strShownPath)
{
    if (pRoom != nullptr)
    {
        if (!pRoom->Fits(folder, nDevice, nBytes))
        {
            throw FileExceptionFromErrno(ENOSPC, strShownPath, "no room for the file");
        }
        return;
    }
    uint64_t nFree = 0;
    if (!FreeDiskSpace(folder, nFree))
    {
        return; // the write itself will tell
    }
    if (nBytes > nFree)
    {
        throw FileExceptionFromErrno(ENOSPC, strShownPath, "no room for the file");
    }
}

// The directory attribute alone is enough only for an entry without data; one that has data is
// extracted as a file.
bool IsDirectoryEntry(const CZipEntryInfo& entry)
{
    return HasTrailingSeparator(entry.strName) ||
           ((entry.dwExternalAttributes & kFileAttributeDirectory) && entry.nUncompressedSize == 0);
}

} // namespace

bool CPackArchive::IsEntryDirectory(uint16_t nIndex) const
{
    const Impl& impl = *m_pImpl;
    return impl.m_mode == Impl::Mode::reading && nIndex < impl.m_reader.Entries().size() &&
           IsDirectoryEntry(impl.m_reader.Entries()[nIndex]);
}

// Gives 0 for a bad index or an archive not open for reading, which looks the same as an empty
// entry.
uint64_t CPackArchive::GetEntrySize(uint16_t nIndex) const
{
    const Impl& impl = *m_pImpl;
    if (impl.m_mode != Impl::Mode::reading || nIndex >= impl.m_reader.Entries().size())
    {
        return 0;
    }
    return impl.m_reader.Entries()[nIndex].nUncompressedSize;
}

// Only the pointer is kept, so the object must live as long as extractions use it; null turns the
// check off.
void CPackArchive::SetExtractCheck(CExtractCheck* pCheck)
{
    m_pImpl->m_pExtractCheck = pCheck;
}

// With a batch set, ExtractEntry hands its finished files over instead of putting them in place;
// null goes back to replacing at once.
void CPackArchive::SetReplaceBatch(CReplaceBatch* pBatch)
{
    m_pImpl->m_pReplaceBatch = pBatch;
}

void CPackArchive::SetFolderListings(CFolderListingCache* pListings)
{
    m_pImpl->m_pListings = pListings;
}

void CPackArchive::SetRoomMaker(CRoomMaker* pMaker)
{
    m_pImpl->m_pRoomMaker = pMaker;
}

void CPackArchive::SetExtractRoom(CExtractRoom* pRoom)
{
    m_pImpl->m_pRoom = pRoom;
}

namespace
{

// The destination of an entry below strFolder, as a Windows-style path: strGivenName, or its last component alone
// without bFullPath. A name that would leave the folder is refused.
std::string DestinationOf(const std::string& strGivenName, bool bFullPath, const std::string& strFolder,
                          const std::string& strArchivePath)
{
    std::string_view strName = StripTrailingSeparators(strGivenName);
    if (!bFullPath)
    {
        strName = LastComponent(strName);
    }
    if (!IsSafeRelativePath(strName))
    {
        throw CZipException(CZipException::badName, strArchivePath,
                            "the entry name leaves the destination folder: " + std::string(strName));
    }
    const std::string_view strBase = StripTrailingSeparators(strFolder);
    return (strBase.empty() && strFolder.empty() ? std::string(".") : std::string(strBase)) + "\\" +
           std::string(strName);
}

// Where the destination strDestination is: through the run's view of its folders (pListings), which also tells
// whether the name can be there at all, or resolved on disk.
CFolderListingCache::CFound FindDestination(CFolderListingCache* pListings, const std::string& strDestination)
{
    if (pListings != nullptr)
    {
        return pListings->Find(strDestination);
    }
    return {ResolveWinPath(strDestination), true};
}

// The extracted file's permission bits (nMode) and the entry's time.
void SetAttributes(CNativeFile& file, const CZipEntryInfo& entry, uint32_t nMode, const std::string& strDestination)
{
    if (!file.SetPermissions(nMode))
    {
        throw FileExceptionFromErrno(errno, strDestination, "cannot set the file's attributes");
    }
    const std::time_t time = FromDosDateTime(entry.dwDosDateTime);
    if (time != -1 && !file.SetTimes(time, time))
    {
        throw FileExceptionFromErrno(errno, strDestination, "cannot set the file's time");
    }
}

// Where an extracted file goes and what it replaces there.
struct CPlace
{
    fs::path destination;                 // the file's native path
    fs::path target;                      // where its temporary is renamed to
    fs::path tempFolder;                  // where its temporary waits
    bool bRoomForFolder = false;          // a file stands where a folder of it goes: it waits in the folder above
    std::optional<uint32_t> replacedMode; // the permission bits of the file it replaces, when there is one
    std::optional<CMakeRoom> room;        // what stands in the way and goes when the file takes its place
};

// The place of the file at destination (bMaybeThere: the run's view of its folder may show the name), with its
// missing folders made through folders. What stands in the way goes only when the file takes its place: a folder
// where the file goes replaces nothing the file keeps, and below a file where a folder of it goes the temporary
// waits in the folder above. A name the run's view of its folder does not show is not there: nothing is asked
// about it.
CPlace PlaceFor(fs::path destination, bool bMaybeThere, const std::string& strDestination, CRoomMaker* pMaker,
                CCreatedFolders& folders)
{
    CPlace place;
    place.replacedMode = bMaybeThere ? CheckReplaceable(destination, strDestination, pMaker, place.room) : std::nullopt;
    if (place.replacedMode && FindsNamesInAnyCase())
    {
        // The file that is replaced keeps the spelling its folder stores it in.
        destination = destination.parent_path() / NativePath(StoredFileName(destination));
    }
    if (!place.room && destination.has_parent_path())
    {
        folders.Create(destination.parent_path(), strDestination, pMaker, place.room);
    }
    place.bRoomForFolder = place.room && place.room->BlocksFolderOf(destination);
    place.tempFolder = place.bRoomForFolder ? place.room->blocker.parent_path() : destination.parent_path();
    place.target = destination;
    if (place.bRoomForFolder)
    {
        // The folders made in the blocker's place are spelt as the name asks, as Windows would make them.
        const fs::path spelled = NativeWinPath(strDestination);
        place.target = place.tempFolder;
        auto it = spelled.begin();
        for (auto itKept = place.tempFolder.begin(); itKept != place.tempFolder.end() && it != spelled.end(); ++itKept)
        {
            ++it;
        }
        for (; it != spelled.end(); ++it)
        {
            place.target /= *it;
        }
    }
    place.destination = std::move(destination);
    return place;
}

// Writes the open entry's data into file, through pCheck when there is one: the number of bytes written, which
// never exceeds the entry's declared size.
uint64_t WriteEntryData(CZipReader& reader, const CZipEntryInfo& entry, CNativeFile& file, CExtractCheck* pCheck,
                        CActionProgress& progress, unsigned nBufSize, const std::string& strArchivePath,
                        const std::string& strDestination)
{
    CByteBuffer buffer(nBufSize != 0 ? nBufSize : 65536);
    uint64_t nWritten = 0;
    for (;;)
    {
        // Never more than one byte past the declared size is asked for: an entry that inflates beyond it ends
        // here, however much more its data would make.
        const uint64_t nRoom = entry.nUncompressedSize - nWritten + 1;
        const std::size_t nRead =
            reader.ReadEntry(buffer.data(), nRoom < buffer.size() ? static_cast<std::size_t>(nRoom) : buffer.size());
        if (nRead == 0)
        {
            return nWritten;
        }
        if (nRead > entry.nUncompressedSize - nWritten)
        {
            throw CZipException(CZipException::badZipFile, strArchivePath,
                                "the data is longer than the entry's size: " + strDestination);
        }
        if (!file.WriteAll(buffer.data(), nRead))
        {
            throw FileExceptionFromErrno(errno, strDestination, "cannot write the file");
        }
        if (pCheck != nullptr)
        {
            pCheck->OnData(buffer.data(), nRead);
        }
        nWritten += nRead;
        progress.Step(nRead);
    }
}

// The checked file takes its place: in pBatch, to replace its target when the batch is committed, or now.
void PutInPlace(CAtomicFile& temp, CPlace& place, CReplaceBatch* pBatch, uint64_t nWritten,
                const std::string& strDestination)
{
    if (pBatch != nullptr)
    {
        if (!temp.CloseUnflushed())
        {
            throw FileExceptionFromErrno(errno, strDestination, "cannot write the file");
        }
        pBatch->Add(std::move(temp), strDestination, nWritten, std::move(place.room));
        return;
    }
    if (!temp.Close())
    {
        throw FileExceptionFromErrno(errno, strDestination, "cannot write the file");
    }
    std::set<fs::path> touched;
    if (place.room && !place.room->Make(place.target, touched))
    {
        throw FileExceptionFromErrno(errno, strDestination, "cannot make room for the file");
    }
    if (!temp.Replace())
    {
        throw FileExceptionFromErrno(errno, strDestination, "cannot replace the file");
    }
    for (const fs::path& folder : touched)
    {
        if (!FlushFolder(folder))
        {
            throw FileExceptionFromErrno(errno, strDestination, "cannot put the folder on disk");
        }
    }
}

} // namespace

bool CPackArchive::ExtractEntry(uint16_t nIndex, const std::string& strFolder, bool bFullPath, const char* lpszNewName,
                                unsigned nBufSize)
{
    Impl& impl = *m_pImpl;
    if (impl.m_mode != Impl::Mode::reading)
    {
        throw CZipException(CZipException::generic, impl.m_strArchivePath, "the archive is not open for reading");
    }
    const std::vector<CZipEntryInfo>& entries = impl.m_reader.Entries();
    if (nIndex >= entries.size())
    {
        throw CZipException(CZipException::generic, impl.m_strArchivePath, "no such entry");
    }
    const CZipEntryInfo& entry = entries[nIndex];
    const std::string strEntryName = FromArchiveName(entry.strName);
    const std::string strDestination = DestinationOf(lpszNewName != nullptr ? std::string(lpszNewName) : strEntryName,
                                                     bFullPath, strFolder, impl.m_strArchivePath);
    CFolderListingCache::CFound found = FindDestination(impl.m_pListings, strDestination);

    if (IsDirectoryEntry(entry))
    {
        CActionProgress progress(impl.CallbackFor(CArchiveCallback::cbExtract), CArchiveCallback::cbExtract,
                                 strEntryName, strDestination, 0, impl.m_strArchivePath);
        CCreatedFolders folders(impl.m_pListings);
        std::optional<CMakeRoom> room;
        folders.Create(found.native, strDestination, nullptr, room);
        folders.Keep();
        progress.End();
        return true;
    }

    impl.m_reader.OpenEntry(nIndex);
    struct CEntryGuard
    {
        CZipReader& reader;
        ~CEntryGuard() { reader.AbandonEntry(); }
    } entryGuard{impl.m_reader};

    CExtractCheck* const pCheck = impl.m_pExtractCheck;
    if (pCheck != nullptr && !pCheck->AcceptSize(entry.nUncompressedSize))
    {
        throw CZipException(CZipException::badCrc, impl.m_strArchivePath,
                            "the entry's size is not the expected one: " + strDestination);
    }
    CCreatedFolders folders(impl.m_pListings);
    CPlace place = PlaceFor(std::move(found.native), found.bMaybeThere, strDestination, impl.m_pRoomMaker, folders);
    CAtomicFile temp;
    if (!temp.Create(place.target, 0666, place.bRoomForFolder ? &place.tempFolder : nullptr))
    {
        throw FileExceptionFromErrno(errno, strDestination, "cannot create the file");
    }
    CFileInfo st;
    if (!temp.File().Stat(st))
    {
        throw FileExceptionFromErrno(errno, strDestination, "cannot create the file");
    }
    CheckRoomFor(impl.m_pRoom, place.tempFolder, st.nVolume, entry.nUncompressedSize, strDestination);

    CActionProgress progress(impl.CallbackFor(CArchiveCallback::cbExtract), CArchiveCallback::cbExtract, strEntryName,
                             strDestination, entry.nUncompressedSize, impl.m_strArchivePath);
    const uint64_t nWritten = WriteEntryData(impl.m_reader, entry, temp.File(), pCheck, progress, nBufSize,
                                             impl.m_strArchivePath, strDestination);
    impl.m_reader.CloseEntry();
    // The CRC-32 matched (CloseEntry raises otherwise); now what the caller expects of the file.
    if (pCheck != nullptr && !pCheck->Accept(nWritten))
    {
        throw CZipException(CZipException::badCrc, impl.m_strArchivePath,
                            "the extracted file is not the expected one: " + strDestination);
    }
    SetAttributes(temp.File(), entry,
                  place.replacedMode ? KeptMode(entry, *place.replacedMode) : ModeFor(entry, st.nPermissions),
                  strDestination);
    PutInPlace(temp, place, impl.m_pReplaceBatch, nWritten, strDestination);
    folders.Keep();
    progress.End();
    return true;
}
