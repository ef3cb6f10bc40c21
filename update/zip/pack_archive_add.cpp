/*
 * Appends one file from disk to an archive that is being created. The source is checked before the
 * entry is begun, so a refused one returns false with nothing written. Its data then goes chunk by
 * chunk to the writer, the checksum, the caller's onData and the progress, in that order, so they
 * all see the same bytes. A begun entry is closed by EndEntry or given up by AbandonEntry, whether
 * reading fails or something throws.
 */
#include "update/zip/pack_archive.h"

#include "update/files/checksum_stream.h"
#include "update/files/file_entry.h"
#include "update/files/native_file.h"
#include "update/files/win_path.h"
#include "update/zip/pack_archive_impl.h"
#include "update/zip/zip_entry_name.h"
#include "update/zip/zip_exceptions.h"

#include <cerrno>
#include <vector>

namespace
{

// Add flag: files shorter than kStoreBelow bytes are stored, since deflate would only make them longer.
constexpr int kAddFlagStoreSmall = 4;
constexpr uint64_t kStoreBelow = 5;

} // namespace

bool CPackArchive::AddFile(const std::string& strSourcePath, const std::string& strNameInArchive, int nLevel,
                           int nAddFlags, unsigned nBufSize, CReadSource* pRead)
{
    Impl& impl = *m_pImpl;
    if (impl.m_mode != Impl::Mode::creating)
    {
        throw CZipException(CZipException::generic, impl.m_strArchivePath, "the archive is not open for creation");
    }
    CZipEntryInfo entry;
    entry.strName = ToArchiveName(strNameInArchive);
    // ZIP headers hold the name's length in 16 bits; the converted name is measured, since that is
    // the one stored.
    if (entry.strName.size() > 0xFFFF)
    {
        throw CZipException(CZipException::tooLongData, impl.m_strArchivePath, "the entry name is too long");
    }

    const std::filesystem::path source = ResolveWinPath(strSourcePath);
    const uint32_t dwAttributes = Win32AttributesOf(source);
    if (dwAttributes == 0xFFFFFFFFu || (dwAttributes & kFileAttributeDirectory))
    {
        if (pRead != nullptr)
        {
            pRead->nErrno = dwAttributes == 0xFFFFFFFFu ? errno : EISDIR;
        }
        return false;
    }
    // Non-blocking, so a FIFO put in the file's place is refused rather than waited on.
    CNativeFile fd;
    CFileInfo st;
    // Stat asks the open file, not the path, so the type, size and time are those of the file that
    // is read even if the path names another by now.
    if (!fd.Open(source, kOpenRead | kOpenNonBlocking) || !fd.Stat(st))
    {
        if (pRead != nullptr)
        {
            pRead->nErrno = errno;
        }
        return false;
    }
    if (st.eType != EFileType::Regular)
    {
        if (pRead != nullptr)
        {
            pRead->nErrno = 0;
        }
        return false;
    }
    fd.AdviseSequential(0);

    if (nLevel < -1 || nLevel > 9)
    {
        nLevel = -1;
    }
    const uint64_t nSize = st.nSize;
    // With the default flags (7, which includes 4) a file of 4 bytes is stored and one of 5 is
    // deflated. Level 0 stores any size.
    const bool bStore = nLevel == 0 || ((nAddFlags & kAddFlagStoreSmall) && nSize < kStoreBelow);
    entry.nMethod = bStore ? kZipMethodStored : kZipMethodDeflated;
    entry.dwDosDateTime = ToDosDateTime(static_cast<std::time_t>(st.nModifiedNs / 1000000000));
    const bool bExecutable = (st.nPermissions & 0100) != 0;
    entry.dwExternalAttributes = ExternalAttributesOf(dwAttributes, bExecutable);
    if (bExecutable)
    {
        // Extraction heeds the execute bits only in entries marked as made on Unix.
        entry.nVersionMadeBy = kZipVersionMadeByUnix;
    }

    // A buffer of 0 bytes would make the first read look like the end of the file.
    CByteBuffer buffer(nBufSize != 0 ? nBufSize : 65536);
    CActionProgress progress(impl.CallbackFor(CArchiveCallback::cbAdd), CArchiveCallback::cbAdd, strNameInArchive,
                             strSourcePath, nSize, impl.m_strArchivePath);
    CChecksumStream checksum;
    try
    {
        impl.m_writer.BeginEntry(entry, nLevel);
        for (;;)
        {
            const int64_t nRead = fd.ReadSome(buffer.data(), buffer.size());
            if (nRead < 0)
            {
                // A source that fails while being read is treated like one that cannot be opened.
                if (pRead != nullptr)
                {
                    // Saved before AbandonEntry and End run, since either may change errno.
                    pRead->nErrno = errno;
                }
                impl.m_writer.AbandonEntry();
                progress.End();
                return false;
            }
            if (nRead == 0)
            {
                break;
            }
            impl.m_writer.WriteData(buffer.data(), static_cast<std::size_t>(nRead));
            checksum.Add(buffer.data(), static_cast<std::size_t>(nRead));
            if (pRead != nullptr && pRead->onData)
            {
                pRead->onData(buffer.data(), static_cast<std::size_t>(nRead));
            }
            progress.Step(static_cast<uint64_t>(nRead));
        }
        impl.m_writer.EndEntry();
    }
    catch (...)
    {
        // Also reached when a callback aborts through Step or onData throws, so a cancelled file
        // is given up like a failed one.
        impl.m_writer.AbandonEntry();
        throw;
    }
    progress.End();
    if (pRead != nullptr)
    {
        // Counted from the bytes read, not taken from st.nSize, which may differ when the file
        // changed meanwhile.
        pRead->nBytes = checksum.Size();
        pRead->dwChecksum = checksum.Sum();
        pRead->opened = FileStampOf(st);
        CFileInfo after;
        pRead->read = fd.Stat(after) ? FileStampOf(after) : CFileStamp{};
    }
    return true;
}
