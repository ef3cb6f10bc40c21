/*
 * Copies one file from disk into an archive that is being created. AddFile checks the source,
 * opens it, then passes it block by block through the archive's writer, a checksum and the
 * caller's onData, reporting progress after each block. A source that cannot be opened or read
 * gives false, with the reason in pRead when given; a failure in the archive or a refused progress
 * step is thrown. An entry already begun is abandoned on both ways out.
 */
#include "update/zip/pack_archive.h"

#include "update/files/checksum_stream.h"
#include "update/files/file_entry.h"
#include "update/files/posix_io.h"
#include "update/files/win_path.h"
#include "update/zip/pack_archive_impl.h"
#include "update/zip/zip_entry_name.h"
#include "update/zip/zip_exceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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
    // The zip headers hold the name length in 16 bits, so a name can have at most 65535 bytes.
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
    CUniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st
    {
    };
    if (!fd.IsValid() || ::fstat(fd.Get(), &st) != 0)
    {
        if (pRead != nullptr)
        {
            pRead->nErrno = errno;
        }
        return false;
    }
    if (!S_ISREG(st.st_mode))
    {
        if (pRead != nullptr)
        {
            // The open worked and the system gave no error, so false together with 0 marks a
            // source that is not a regular file.
            pRead->nErrno = 0;
        }
        return false;
    }
    ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    if (nLevel < -1 || nLevel > 9)
    {
        nLevel = -1;
    }
    const uint64_t nSize = static_cast<uint64_t>(st.st_size);
    // With flag 4 a 4-byte file is stored and a 5-byte one deflated; level 0 stores whatever the
    // size.
    const bool bStore = nLevel == 0 || ((nAddFlags & kAddFlagStoreSmall) && nSize < kStoreBelow);
    entry.nMethod = bStore ? kZipMethodStored : kZipMethodDeflated;
    entry.dwDosDateTime = ToDosDateTime(st.st_mtime);
    entry.dwExternalAttributes = ExternalAttributesOf(dwAttributes);

    CByteBuffer buffer(nBufSize != 0 ? nBufSize : 65536);
    CActionProgress progress(impl.CallbackFor(CArchiveCallback::cbAdd), CArchiveCallback::cbAdd, strNameInArchive,
                             strSourcePath, nSize, impl.m_strArchivePath);
    CChecksumStream checksum;
    try
    {
        impl.m_writer.BeginEntry(entry, nLevel);
        for (;;)
        {
            const ssize_t nRead = ReadSome(fd.Get(), buffer.data(), buffer.size());
            if (nRead < 0)
            {
                // A source that fails while being read is treated like one that cannot be opened.
                if (pRead != nullptr)
                {
                    // Saved before AbandonEntry and End, whose own calls may change errno.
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
        // Exceptions from the writer, from onData and from a refused Step all end here, so no
        // half-written entry stays open in the writer.
        impl.m_writer.AbandonEntry();
        throw;
    }
    progress.End();
    if (pRead != nullptr)
    {
        pRead->nBytes = checksum.Size();
        pRead->dwChecksum = checksum.Sum();
        pRead->opened = FileStampOf(st);
        // A second stamp from the same descriptor lets the caller see whether the file changed
        // while it was read; it stays a default one when fstat fails.
        struct stat after
        {
        };
        pRead->read = ::fstat(fd.Get(), &after) == 0 ? FileStampOf(after) : CFileStamp{};
    }
    return true;
}
