/*
 * Extracts one archive entry so that its destination changes only in the last step. The data goes
 * into a temporary file in the destination's folder, gets its permissions and time there, and is
 * then renamed into place. Failures leave as exceptions, and the destructors of the local objects
 * undo what was begun: they remove the temporary file, then the folders made for it, and let go of
 * the open entry. A folder entry takes a short path that only creates folders.
 */
#include "update/pack_archive.h"

#include "update/pack_archive_impl.h"
#include "update/win_path.h"
#include "update/zip_entry_name.h"
#include "update/zip_io.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Folders made for one entry; removed again (when still empty) unless the entry lands.
class CCreatedFolders
{
public:
    CCreatedFolders() = default;
    ~CCreatedFolders()
    {
        // Goes backwards because children were added after their parents. rmdir refuses a folder
        // that is not empty, so one that has received other content meanwhile stays.
        for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it)
        {
            ::rmdir(it->c_str());
        }
    }
    // A copy would hold the same paths and remove the folders a second time.
    CCreatedFolders(const CCreatedFolders&) = delete;
    CCreatedFolders& operator=(const CCreatedFolders&) = delete;

    // Creates folder and its missing parents. strShownPath names it in exceptions.
    void Create(const fs::path& folder, const std::string& strShownPath)
    {
        // Walks up to the nearest existing ancestor, collecting the deepest folder first: with
        // only "a" present, "a/b/c" gives "a/b/c", "a/b", and the loop below creates them in
        // reverse. A relative path with no existing part ends at the empty path, meaning the
        // current folder. symlink_status does not follow links, so a dangling link counts as
        // existing and is refused below.
        std::vector<fs::path> missing;
        fs::path existing = folder;
        std::error_code ec;
        while (!existing.empty() && !fs::exists(fs::symlink_status(existing, ec)))
        {
            missing.push_back(existing);
            existing = existing.parent_path();
        }
        if (!existing.empty() && !fs::is_directory(existing, ec))
        {
            throw CFileException(CFileException::accessDenied, strShownPath,
                                 "a file stands where a folder is needed: " + existing.string());
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        {
            if (::mkdir(it->c_str(), 0777) != 0)
            {
                throw FileExceptionFromErrno(errno, strShownPath, "cannot create the folder " + it->string());
            }
            // Recorded one by one, so that when a deeper mkdir fails the destructor still removes
            // those already made.
            m_folders.push_back(*it);
        }
    }

    // Forgets the folders, which leaves the destructor nothing to remove.
    void Keep() { m_folders.clear(); }

private:
    std::vector<fs::path> m_folders;
};

// The file the data goes to before it replaces the destination; removed unless it was moved into place.
class CTempFile
{
public:
    CTempFile() = default;
    ~CTempFile()
    {
        m_fd.Reset();
        if (!m_path.empty())
        {
            ::unlink(m_path.c_str());
        }
    }
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;

    // A new file beside destination, named ".<name>.XXXXXX.tmp".
    void Create(const fs::path& destination, const std::string& strShownPath)
    {
        // One generator per thread needs no lock. The clock is mixed into the seed so that it
        // varies even where random_device repeats itself.
        thread_local std::mt19937_64 random(
            std::random_device{}() ^
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        // The same folder means the same file system, which rename() requires.
        const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
        std::string strBase = destination.filename().string();
        // Leaves room for the 12 bytes added around the base, so the name has at most 212 bytes,
        // below the usual limit of 255.
        if (strBase.size() > 200)
        {
            strBase.resize(200);
        }
        for (int nAttempt = 0; nAttempt < 100; ++nAttempt)
        {
            std::string strName = "." + strBase + ".";
            for (int i = 0; i < 6; ++i)
            {
                // The array's size counts the closing NUL, hence the - 1: 62 characters to draw
                // from.
                strName.push_back(kLetters[random() % (sizeof(kLetters) - 1)]);
            }
            strName += ".tmp";
            const fs::path path = folder / strName;
            // 0666 lets the umask decide the group and other bits, as for any new file.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0)
            {
                // Path and descriptor are set only once the file is ours, so the destructor cannot
                // unlink a file that another process made under the same name.
                m_fd.Reset(fd);
                m_path = path;
                return;
            }
            // Only a taken name is worth another draw; other errors would come back with every
            // name.
            if (errno != EEXIST)
            {
                throw FileExceptionFromErrno(errno, strShownPath, "cannot create the file");
            }
        }
        throw CFileException(CFileException::generic, strShownPath, "cannot find a free temporary name");
    }

    int Fd() const { return m_fd.Get(); }

    // Closes the file and moves it over destination.
    void MoveTo(const fs::path& destination, const std::string& strShownPath)
    {
        // A write error can surface as late as the close, so this is checked before the rename,
        // while the old destination is still intact.
        if (!m_fd.Close())
        {
            throw FileExceptionFromErrno(errno, strShownPath, "cannot write the file");
        }
        if (::rename(m_path.c_str(), destination.c_str()) != 0)
        {
            throw FileExceptionFromErrno(errno, strShownPath, "cannot replace the file");
        }
        // The file now lives under its final name; an empty path keeps the destructor from
        // unlinking. After a failed rename the path stays set and the temporary file is removed.
        m_path.clear();
    }

private:
    CUniqueFd m_fd;
    // Empty while there is no temporary file to remove: before Create succeeds and after MoveTo.
    fs::path m_path;
};

// Permission bits of an extracted file: those a new file gets (umask applied), with the write bits following
// the entry's read-only attribute and, for entries made on Unix, the execute bits following the entry's mode.
mode_t ModeFor(const CZipEntryInfo& entry, mode_t nNewFileMode)
{
    mode_t nMode = nNewFileMode & 0777;
    const uint32_t dwUnixMode = entry.dwExternalAttributes >> 16;
    // A mode of 0 counts as not recorded; otherwise its missing write bit would make the file
    // read-only.
    const bool bUnixHost = (entry.nVersionMadeBy >> 8) == kZipHostUnix && dwUnixMode != 0;
    bool bReadOnly = (entry.dwExternalAttributes & kFileAttributeReadOnly) != 0;
    if (bUnixHost)
    {
        bReadOnly = bReadOnly || (dwUnixMode & S_IWUSR) == 0;
        if (dwUnixMode & 0111)
        {
            // Gives execute to whoever may read: 0644 has the read bits 0444, shifted to 0111,
            // which makes 0755. Under a stricter umask 0600 becomes 0700.
            nMode |= (nMode & 0444) >> 2;
        }
    }
    if (bReadOnly)
    {
        nMode &= static_cast<mode_t>(~0222);
    }
    else
    {
        // The owner can write even where the umask took that bit away.
        nMode |= S_IWUSR;
    }
    return nMode;
}

// The destination must be a file that may be replaced, or nothing yet.
void CheckReplaceable(const fs::path& destination, const std::string& strShownPath)
{
    // lstat looks at a link itself, since rename() would replace the link and not its target. A
    // failure counts as nothing being there.
    struct stat st
    {
    };
    if (::lstat(destination.c_str(), &st) != 0)
    {
        return;
    }
    if (S_ISDIR(st.st_mode))
    {
        throw CFileException(CFileException::accessDenied, strShownPath, "a folder stands where the file goes");
    }
    // rename() would replace a read-only file; Windows refuses to overwrite one, and so do we.
    const uint32_t dwAttributes = Win32AttributesOf(destination);
    if (dwAttributes != 0xFFFFFFFFu && (dwAttributes & kFileAttributeReadOnly))
    {
        throw CFileException(CFileException::accessDenied, strShownPath, "the file is read-only");
    }
}

} // namespace

// True is the only value returned; failures are thrown. lpszNewName, when given, replaces the
// entry's name but goes through the same shortening and check, and an nBufSize of 0 selects a 64
// KiB buffer.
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
    // An entry with the folder attribute but with data is extracted as a file, so that its data is
    // not dropped.
    const bool bDirectory = HasTrailingSeparator(entry.strName) ||
                            ((entry.dwExternalAttributes & kFileAttributeDirectory) && entry.nUncompressedSize == 0);

    const std::string strGivenName = lpszNewName != nullptr ? std::string(lpszNewName) : strEntryName;
    std::string_view strName = StripTrailingSeparators(strGivenName);
    if (!bFullPath)
    {
        strName = LastComponent(strName);
    }
    // Checks the name in its final form, after stripping and shortening, and before anything is
    // created on disk.
    if (!IsSafeEntryName(strName))
    {
        throw CZipException(CZipException::badName, impl.m_strArchivePath,
                            "the entry name leaves the destination folder: " + std::string(strName));
    }
    const std::string_view strBase = StripTrailingSeparators(strFolder);
    // An empty folder argument means the current one: "" and "a.txt" give ".\a.txt", while "out\"
    // and "a.txt" give "out\a.txt".
    const std::string strDestination =
        (strBase.empty() && strFolder.empty() ? std::string(".") : std::string(strBase)) + "\\" + std::string(strName);
    const fs::path destination = ResolveWinPath(strDestination);

    if (bDirectory)
    {
        CActionProgress progress(impl.CallbackFor(CArchiveCallback::cbExtract), CArchiveCallback::cbExtract,
                                 strEntryName, strDestination, 0, impl.m_strArchivePath);
        CCreatedFolders folders;
        folders.Create(destination, strDestination);
        folders.Keep();
        progress.End();
        return true;
    }

    impl.m_reader.OpenEntry(nIndex);
    struct CEntryGuard
    {
        CZipReader& reader;
        // Runs on every way out, also after a successful CloseEntry, so AbandonEntry has to accept
        // an entry that is already closed.
        ~CEntryGuard() { reader.AbandonEntry(); }
    } entryGuard{impl.m_reader};

    CheckReplaceable(destination, strDestination);
    // Declared before temp and so destroyed after it: the temporary file must be gone before rmdir
    // can remove its folder.
    CCreatedFolders folders;
    if (destination.has_parent_path())
    {
        folders.Create(destination.parent_path(), strDestination);
    }
    CTempFile temp;
    temp.Create(destination, strDestination);

    CActionProgress progress(impl.CallbackFor(CArchiveCallback::cbExtract), CArchiveCallback::cbExtract, strEntryName,
                             strDestination, entry.nUncompressedSize, impl.m_strArchivePath);
    CByteBuffer buffer(nBufSize != 0 ? nBufSize : 65536);
    for (;;)
    {
        const std::size_t nRead = impl.m_reader.ReadEntry(buffer.data(), buffer.size());
        if (nRead == 0)
        {
            break;
        }
        if (!WriteAll(temp.Fd(), buffer.data(), nRead))
        {
            throw FileExceptionFromErrno(errno, strDestination, "cannot write the file");
        }
        progress.Step(nRead);
    }
    // Done before the move, so an exception from closing the entry leaves the old destination in
    // place.
    impl.m_reader.CloseEntry();

    struct stat st
    {
    };
    // The mode read back from the new file already has the umask applied, which is what ModeFor
    // builds on.
    if (::fstat(temp.Fd(), &st) != 0 || ::fchmod(temp.Fd(), ModeFor(entry, st.st_mode)) != 0)
    {
        throw FileExceptionFromErrno(errno, strDestination, "cannot set the file's attributes");
    }
    const std::time_t time = FromDosDateTime(entry.dwDosDateTime);
    // Set after the last write, which would otherwise change the modification time again. With -1
    // the file keeps the time it was written.
    if (time != -1)
    {
        const struct timespec times[2] = {{time, 0}, {time, 0}};
        if (::futimens(temp.Fd(), times) != 0)
        {
            throw FileExceptionFromErrno(errno, strDestination, "cannot set the file's time");
        }
    }
    temp.MoveTo(destination, strDestination);
    // Only after the move: if that throws, the new folders are still removed.
    folders.Keep();
    progress.End();
    return true;
}
