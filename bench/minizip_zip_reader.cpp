#include "minizip_zip_reader.h"

#include "update/files/native_file.h"
#include "update/zip/zip_exceptions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unzip.h>

namespace fs = std::filesystem;

struct CMinizipZipReader::Impl
{
    CNativeFile fd;
    std::string memory; // the archive's bytes, when it was handed over in memory
    bool bInMemory = false;
    uint64_t nPos = 0;
    uint64_t nSize = 0;
    int nError = 0;
    // minizip reads headers a byte or a field at a time: serve those from one read-ahead window.
    CByteBuffer window;
    uint64_t nWindowStart = 0;
    std::size_t nWindowLength = 0;
    unzFile unz = nullptr;
    std::vector<unz64_file_pos> positions;
    bool bEntryOpen = false;
    std::size_t nEntry = 0;
    uint64_t nRead = 0;
};

namespace
{

constexpr std::size_t kReadWindow = 65536;

// Up to nSize bytes of the archive from nPos; the bytes read, or -1 on an error (errno set).
int64_t ReadSource(const CMinizipZipReader::Impl& impl, void* p, std::size_t nSize, uint64_t nPos)
{
    if (!impl.bInMemory)
    {
        return impl.fd.ReadAt(p, nSize, nPos);
    }
    if (nPos >= impl.memory.size())
    {
        return 0;
    }
    const std::size_t nTake = std::min<std::size_t>(nSize, impl.memory.size() - static_cast<std::size_t>(nPos));
    std::memcpy(p, impl.memory.data() + nPos, nTake);
    return static_cast<int64_t>(nTake);
}

// minizip reaches the archive through these; they only touch the descriptor and never throw.

voidpf OpenArchive(voidpf, const void* pStream, int)
{
    return const_cast<void*>(pStream);
}

uLong ReadArchive(voidpf, voidpf pStream, void* pBuffer, uLong nSize)
{
    auto* pImpl = static_cast<CMinizipZipReader::Impl*>(pStream);
    auto* pOut = static_cast<unsigned char*>(pBuffer);
    std::size_t nDone = 0;
    while (nDone < nSize)
    {
        const uint64_t nPos = pImpl->nPos;
        if (nPos >= pImpl->nWindowStart && nPos < pImpl->nWindowStart + pImpl->nWindowLength)
        {
            const std::size_t nOffset = static_cast<std::size_t>(nPos - pImpl->nWindowStart);
            const std::size_t nTake = std::min<std::size_t>(nSize - nDone, pImpl->nWindowLength - nOffset);
            std::memcpy(pOut + nDone, pImpl->window.data() + nOffset, nTake);
            nDone += nTake;
            pImpl->nPos += nTake;
            continue;
        }
        if (nSize - nDone >= pImpl->window.size())
        {
            // Large reads go straight to the caller's buffer.
            const int64_t nRead = ReadSource(*pImpl, pOut + nDone, nSize - nDone, nPos);
            if (nRead < 0)
            {
                pImpl->nError = errno;
                break;
            }
            nDone += static_cast<std::size_t>(nRead);
            pImpl->nPos += static_cast<uint64_t>(nRead);
            break;
        }
        const int64_t nRead = ReadSource(*pImpl, pImpl->window.data(), pImpl->window.size(), nPos);
        if (nRead <= 0)
        {
            if (nRead < 0)
            {
                pImpl->nError = errno;
            }
            break;
        }
        pImpl->nWindowStart = nPos;
        pImpl->nWindowLength = static_cast<std::size_t>(nRead);
    }
    return static_cast<uLong>(nDone);
}

uLong WriteArchive(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

ZPOS64_T TellArchive(voidpf, voidpf pStream)
{
    return static_cast<CMinizipZipReader::Impl*>(pStream)->nPos;
}

long SeekArchive(voidpf, voidpf pStream, ZPOS64_T nOffset, int nOrigin)
{
    auto* pImpl = static_cast<CMinizipZipReader::Impl*>(pStream);
    switch (nOrigin)
    {
    case ZLIB_FILEFUNC_SEEK_SET:
        pImpl->nPos = nOffset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
        pImpl->nPos += nOffset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_END:
        pImpl->nPos = pImpl->nSize + nOffset;
        return 0;
    default:
        return -1;
    }
}

int CloseArchive(voidpf, voidpf)
{
    return 0;
}

int ArchiveError(voidpf, voidpf pStream)
{
    return static_cast<CMinizipZipReader::Impl*>(pStream)->nError;
}

struct CEndRecord
{
    uint16_t nEntries = 0;
    bool bSingleDisk = false;
};

// The end of central directory record whose comment ends exactly at the end of the file, searched from the
// end: a file cut short anywhere in its last record has none.
bool FindEndRecord(CMinizipZipReader::Impl& impl, CEndRecord& record)
{
    const uint64_t nTail = std::min<uint64_t>(impl.nSize, 0xFFFF + kZipEndRecordSize);
    std::vector<unsigned char> tail(static_cast<std::size_t>(nTail));
    if (nTail < kZipEndRecordSize ||
        ReadSource(impl, tail.data(), tail.size(), impl.nSize - nTail) != static_cast<int64_t>(nTail))
    {
        return false;
    }
    for (std::size_t nPos = tail.size() - kZipEndRecordSize + 1; nPos-- > 0;)
    {
        const unsigned char* p = tail.data() + nPos;
        if (GetLe32(p) == kZipEndRecordSignature && nPos + kZipEndRecordSize + GetLe16(p + 20) == tail.size())
        {
            record.nEntries = GetLe16(p + 10);
            record.bSingleDisk = GetLe16(p + 4) == 0 && GetLe16(p + 6) == 0 && GetLe16(p + 8) == GetLe16(p + 10);
            return true;
        }
    }
    return false;
}

} // namespace

CMinizipZipReader::CMinizipZipReader() : m_pImpl(std::make_unique<Impl>()) {}

CMinizipZipReader::~CMinizipZipReader()
{
    Close();
}

bool CMinizipZipReader::IsOpen() const
{
    return m_pImpl->fd.IsOpen() || m_pImpl->bInMemory;
}

void CMinizipZipReader::Open(const std::string& strPath, const fs::path& path)
{
    Close();
    m_strPath = strPath;
    Impl& impl = *m_pImpl;
    if (!impl.fd.Open(path, kOpenRead))
    {
        throw FileExceptionFromErrno(errno, strPath, "cannot open the archive");
    }
    CFileInfo st;
    if (!impl.fd.Stat(st))
    {
        const int nErrno = errno;
        impl.fd.Reset();
        throw FileExceptionFromErrno(nErrno, strPath, "cannot open the archive");
    }
    if (st.eType != EFileType::Regular)
    {
        impl.fd.Reset();
        throw FileExceptionFromErrno(EISDIR, strPath, "the archive is not a file");
    }
    impl.nSize = st.nSize;
    ReadDirectory();
}

void CMinizipZipReader::OpenMemory(const std::string& strName, std::string bytes)
{
    Close();
    m_strPath = strName;
    Impl& impl = *m_pImpl;
    impl.memory = std::move(bytes);
    impl.bInMemory = true;
    impl.nSize = impl.memory.size();
    ReadDirectory();
}

void CMinizipZipReader::ReadDirectory()
{
    Impl& impl = *m_pImpl;
    impl.nPos = 0;
    impl.nError = 0;
    impl.window.Grow(kReadWindow);
    impl.nWindowStart = 0;
    impl.nWindowLength = 0;

    zlib_filefunc64_def funcs{};
    funcs.zopen64_file = OpenArchive;
    funcs.zread_file = ReadArchive;
    funcs.zwrite_file = WriteArchive;
    funcs.ztell64_file = TellArchive;
    funcs.zseek64_file = SeekArchive;
    funcs.zclose_file = CloseArchive;
    funcs.zerror_file = ArchiveError;
    funcs.opaque = nullptr;
    CEndRecord end;
    if (!FindEndRecord(impl, end))
    {
        Close();
        ThrowBadArchive("no end of central directory record");
    }
    if (!end.bSingleDisk)
    {
        Close();
        ThrowBadArchive("a multi-disk archive");
    }
    // minizip cannot open an archive whose end record starts the file, as one without entries does.
    if (end.nEntries == 0)
    {
        return;
    }
    impl.unz = unzOpen2_64(&impl, &funcs);
    if (impl.unz == nullptr)
    {
        Close();
        ThrowBadArchive("the central directory is inconsistent");
    }

    unz_global_info64 info{};
    if (unzGetGlobalInfo64(impl.unz, &info) != UNZ_OK)
    {
        Close();
        ThrowBadArchive("cannot read the central directory");
    }
    // A 0-entry archive has no first header to go to.
    if (info.number_entry > 0)
    {
        std::vector<char> name(65536);
        int nResult = unzGoToFirstFile(impl.unz);
        for (; nResult == UNZ_OK; nResult = unzGoToNextFile(impl.unz))
        {
            unz_file_info64 file{};
            unz64_file_pos pos{};
            if (unzGetCurrentFileInfo64(impl.unz, &file, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                                        nullptr, 0) != UNZ_OK ||
                unzGetFilePos64(impl.unz, &pos) != UNZ_OK)
            {
                nResult = UNZ_BADZIPFILE;
                break;
            }
            CZipEntryInfo entry;
            entry.strName.assign(name.data(), file.size_filename);
            entry.nVersionMadeBy = static_cast<uint16_t>(file.version);
            entry.nVersionNeeded = static_cast<uint16_t>(file.version_needed);
            entry.nFlag = static_cast<uint16_t>(file.flag);
            entry.nMethod = static_cast<uint16_t>(file.compression_method);
            entry.dwDosDateTime = static_cast<uint32_t>(file.dosDate);
            entry.dwCrc = static_cast<uint32_t>(file.crc);
            entry.nCompressedSize = file.compressed_size;
            entry.nUncompressedSize = file.uncompressed_size;
            entry.dwExternalAttributes = static_cast<uint32_t>(file.external_fa);
            m_entries.push_back(std::move(entry));
            impl.positions.push_back(pos);
        }
        if (nResult != UNZ_END_OF_LIST_OF_FILE || m_entries.size() != info.number_entry)
        {
            Close();
            ThrowBadArchive("the central directory is inconsistent");
        }
    }
}

void CMinizipZipReader::Close() noexcept
{
    Impl& impl = *m_pImpl;
    AbandonEntry();
    if (impl.unz != nullptr)
    {
        unzClose(impl.unz);
        impl.unz = nullptr;
    }
    impl.fd.Reset();
    impl.memory.clear();
    impl.bInMemory = false;
    impl.positions.clear();
    m_entries.clear();
}

void CMinizipZipReader::OpenEntry(std::size_t nIndex)
{
    Impl& impl = *m_pImpl;
    AbandonEntry();
    const CZipEntryInfo& entry = m_entries.at(nIndex);
    if (entry.nFlag & kZipFlagEncrypted)
    {
        throw CZipException(CZipException::encrypted, m_strPath, "the entry is encrypted");
    }
    if (entry.nMethod != kZipMethodStored && entry.nMethod != kZipMethodDeflated)
    {
        throw CZipException(CZipException::unsupportedMethod, m_strPath,
                            "unsupported compression method " + std::to_string(entry.nMethod));
    }
    if (unzGoToFilePos64(impl.unz, &impl.positions[nIndex]) != UNZ_OK || unzOpenCurrentFile(impl.unz) != UNZ_OK)
    {
        ThrowBadArchive("the local header does not match the central directory");
    }
    impl.bEntryOpen = true;
    impl.nEntry = nIndex;
    impl.nRead = 0;
}

std::size_t CMinizipZipReader::ReadEntry(void* p, std::size_t n)
{
    Impl& impl = *m_pImpl;
    const unsigned nWant = n > INT_MAX ? INT_MAX : static_cast<unsigned>(n);
    const int nRead = unzReadCurrentFile(impl.unz, p, nWant);
    if (nRead < 0)
    {
        AbandonEntry();
        if (nRead == Z_MEM_ERROR || nRead == Z_STREAM_ERROR)
        {
            throw CZipException(CZipException::zlibError, m_strPath, "inflate failed");
        }
        ThrowBadArchive("damaged or truncated data");
    }
    impl.nRead += static_cast<uint64_t>(nRead);
    return static_cast<std::size_t>(nRead);
}

void CMinizipZipReader::CloseEntry()
{
    Impl& impl = *m_pImpl;
    if (impl.nRead != m_entries.at(impl.nEntry).nUncompressedSize)
    {
        AbandonEntry();
        ThrowBadArchive("the data is shorter than the entry's size");
    }
    impl.bEntryOpen = false;
    const int nResult = unzCloseCurrentFile(impl.unz);
    if (nResult == UNZ_CRCERROR)
    {
        throw CZipException(CZipException::badCrc, m_strPath, "CRC-32 mismatch");
    }
    if (nResult != UNZ_OK)
    {
        ThrowBadArchive("damaged data");
    }
}

void CMinizipZipReader::AbandonEntry() noexcept
{
    Impl& impl = *m_pImpl;
    if (impl.bEntryOpen)
    {
        unzCloseCurrentFile(impl.unz);
        impl.bEntryOpen = false;
    }
}

void CMinizipZipReader::ThrowBadArchive(const std::string& strWhat) const
{
    throw CZipException(CZipException::badZipFile, m_strPath, strWhat + ": " + m_strPath);
}
