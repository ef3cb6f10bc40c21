/*
 * Reads the entries of a ZIP archive, held in a file or in memory, one at a time as a stream.
 * Opening fills m_entries and m_limits from the central directory. OpenEntry checks an entry's
 * local header against them and sets the read position, ReadEntry hands out stored or inflated
 * bytes while updating the count and CRC-32, and CloseEntry compares both with the directory. The
 * open entry's state and the single inflate stream live in Impl, so opening another entry drops
 * the current one. A caller must reach CloseEntry, as ReadEntry does not compare the CRC-32.
 */
#include "update/zip/zip_reader.h"

#include "update/files/native_file.h"
#include "update/zip/zip_directory.h"
#include "update/zip/zip_exceptions.h"
#include "update/zip/zip_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <zlib.h>

namespace fs = std::filesystem;

namespace
{

constexpr std::size_t kInputPiece = 65536;
// avail_out is 32 bits wide.
constexpr std::size_t kLargestPiece = 1u << 30;
constexpr uint16_t kEncryptionFlags = kZipFlagEncrypted | kZipFlagStrongEncryption | kZipFlagMaskedHeaders;
// Together 0x080E. An entry with a bit outside this set is refused, so supporting another flag
// means adding it here as well as handling it.
constexpr uint16_t kUnderstoodFlags = kZipFlagDeflateOptions | kZipFlagDataDescriptor | kZipFlagUtf8;

} // namespace

struct CZipReader::Impl
{
    ~Impl()
    {
        if (bInflateReady)
        {
            inflateEnd(&stream);
        }
    }

    CZipSource source;
    z_stream stream{};
    // Set once inflateInit2 has succeeded and kept across entries and archives: later entries only
    // reset the stream, and the destructor frees it once.
    bool bInflateReady = false;
    CByteBuffer input;

    bool bEntryOpen = false;
    std::size_t nEntry = 0;
    bool bDeflated = false;
    uint64_t nDataPos = 0;  // the next compressed byte to read from the source
    uint64_t nDataLeft = 0; // compressed bytes not read from the source yet
    uint64_t nRead = 0;     // uncompressed bytes handed out
    uint32_t dwCrc = 0;
    bool bStreamEnded = false;
};

CZipReader::CZipReader() : m_pImpl(std::make_unique<Impl>()) {}

CZipReader::~CZipReader()
{
    Close();
}

bool CZipReader::IsOpen() const
{
    return m_pImpl->source.IsOpen();
}

void CZipReader::Open(const std::string& strPath, const fs::path& path)
{
    // Close leaves m_strPath alone, so the name set next is still there for the error messages
    // after a failed open.
    Close();
    m_strPath = strPath;
    if (!m_pImpl->source.OpenFile(path))
    {
        throw FileExceptionFromErrno(errno, strPath, "cannot open the archive");
    }
    ReadDirectory();
}

void CZipReader::ReadDirectory()
{
    try
    {
        CZipDirectory directory = ReadZipDirectory(m_pImpl->source, m_strPath);
        // The two vectors run parallel: m_limits[i] belongs to m_entries[i], and ReadLocalHeader
        // uses one index for both.
        m_entries = std::move(directory.entries);
        m_limits = std::move(directory.limits);
    }
    catch (...)
    {
        // A source whose directory was refused must not stay open, or IsOpen would report true for
        // an archive without entries.
        Close();
        throw;
    }
}

void CZipReader::OpenMemory(const std::string& strName, std::string bytes)
{
    Close();
    m_strPath = strName;
    m_pImpl->source.OpenMemory(std::move(bytes));
    ReadDirectory();
}

void CZipReader::Close() noexcept
{
    AbandonEntry();
    m_pImpl->source.Close();
    m_entries.clear();
    m_limits.clear();
}

void CZipReader::OpenEntry(std::size_t nIndex)
{
    Impl& impl = *m_pImpl;
    // Dropped before any check, so that a refused entry leaves none open; bEntryOpen is set again
    // only at the very end.
    AbandonEntry();
    // An index past the last entry raises std::out_of_range here, so ReadLocalHeader can index
    // without a check.
    const CZipEntryInfo& entry = m_entries.at(nIndex);
    // Tested before the general flag check, which would refuse the same bits as merely
    // unsupported: a flag word of 0x0001 is reported as encrypted, 0x0020 as an unsupported flag.
    if (entry.nFlag & kEncryptionFlags)
    {
        throw CZipException(CZipException::encrypted, m_strPath, "the entry is encrypted");
    }
    if (entry.nMethod != kZipMethodStored && entry.nMethod != kZipMethodDeflated)
    {
        throw CZipException(CZipException::unsupportedMethod, m_strPath,
                            "unsupported compression method " + std::to_string(entry.nMethod));
    }
    if (entry.nFlag & ~kUnderstoodFlags)
    {
        char szFlags[8];
        std::snprintf(szFlags, sizeof(szFlags), "0x%04x", static_cast<unsigned>(entry.nFlag));
        throw CZipException(CZipException::unsupportedMethod, m_strPath,
                            std::string("unsupported general purpose flags ") + szFlags);
    }
    ReadLocalHeader(nIndex);

    impl.bDeflated = entry.nMethod == kZipMethodDeflated;
    if (impl.bDeflated)
    {
        // Raw deflate: negative window bits expect no zlib header or trailer.
        const int nResult = impl.bInflateReady ? inflateReset(&impl.stream) : inflateInit2(&impl.stream, -15);
        if (nResult != Z_OK)
        {
            throw CZipException(CZipException::zlibError, m_strPath, "cannot start the inflate stream");
        }
        impl.bInflateReady = true;
        impl.input.Grow(kInputPiece);
        // Input left over from an entry that was abandoned midway is discarded here; otherwise
        // inflate would start on the old entry's bytes.
        impl.stream.next_in = impl.input.data();
        impl.stream.avail_in = 0;
    }
    impl.bStreamEnded = false;
    impl.dwCrc = 0;
    impl.nRead = 0;
    impl.nEntry = nIndex;
    impl.bEntryOpen = true;
}

void CZipReader::ReadEntryBytes(void* p, std::size_t n, uint64_t nOffset)
{
    if (!m_pImpl->source.ReadExactly(p, n, nOffset))
    {
        // ReadExactly leaves errno at 0 when the source simply ends, which is a damaged archive
        // and not a file system failure.
        if (errno != 0)
        {
            throw FileExceptionFromErrno(errno, m_strPath, "cannot read the archive");
        }
        ThrowBadArchive("the archive ends inside an entry");
    }
}

void CZipReader::CheckDataDescriptor(const CZipEntryInfo& entry, uint64_t nDataEnd, uint64_t nLimit, bool bZip64)
{
    // CRC-32, compressed and uncompressed size, after an optional signature; the sizes take 8 bytes each
    // when the local header has a ZIP64 record.
    const std::size_t nSizeWidth = bZip64 ? 8 : 4;
    unsigned char descriptor[24];
    // ReadLocalHeader has made sure that nDataEnd is not past nLimit, so the subtraction cannot
    // wrap. Fewer than 24 bytes may remain, and matches then refuses a form that does not fit.
    const std::size_t nAvailable = static_cast<std::size_t>(std::min<uint64_t>(sizeof(descriptor), nLimit - nDataEnd));
    ReadEntryBytes(descriptor, nAvailable, nDataEnd);
    const auto matches = [&](const unsigned char* p, std::size_t n)
    {
        // The unsigned form takes 12 bytes with 4-byte sizes and 20 with 8-byte ones; the
        // signature adds 4, so 24 bytes hold the longest.
        if (n < 4 + 2 * nSizeWidth)
        {
            return false;
        }
        const auto size = [&](const unsigned char* q) { return nSizeWidth == 8 ? GetLe64(q) : GetLe32(q); };
        return GetLe32(p) == entry.dwCrc && size(p + 4) == entry.nCompressedSize &&
               size(p + 4 + nSizeWidth) == entry.nUncompressedSize;
    };
    const bool bSigned = nAvailable >= 4 && GetLe32(descriptor) == kZipDataDescriptorSignature;
    // Both forms are tried, because the signature is optional and a CRC-32 may happen to have the
    // same value as the signature.
    if (!(bSigned && matches(descriptor + 4, nAvailable - 4)) && !matches(descriptor, nAvailable))
    {
        ThrowBadArchive("the data descriptor does not match the central directory");
    }
}

void CZipReader::ReadLocalHeader(std::size_t nIndex)
{
    Impl& impl = *m_pImpl;
    const CZipEntryInfo& entry = m_entries[nIndex];
    const uint64_t nLimit = m_limits[nIndex];
    unsigned char header[kZipLocalHeaderSize];
    ReadEntryBytes(header, sizeof(header), entry.nLocalHeaderOffset);
    if (GetLe32(header) != kZipLocalHeaderSignature)
    {
        ThrowBadArchive("no local header where the central directory points");
    }
    const uint16_t nFlag = GetLe16(header + 6);
    const uint16_t nMethod = GetLe16(header + 8);
    const uint32_t dwCrc = GetLe32(header + 14);
    uint64_t nCompressed = GetLe32(header + 18);
    uint64_t nUncompressed = GetLe32(header + 22);
    const std::size_t nNameLength = GetLe16(header + 26);
    const std::size_t nExtraLength = GetLe16(header + 28);
    if (nFlag != entry.nFlag || nMethod != entry.nMethod)
    {
        ThrowBadArchive("the local header does not match the central directory");
    }
    // The local lengths count here, as the extra field may differ from the central one. A header
    // at 100 with an 8-byte name and a 20-byte extra field puts the data at 100 + 30 + 8 + 20 =
    // 158.
    const uint64_t nDataStart = entry.nLocalHeaderOffset + kZipLocalHeaderSize + nNameLength + nExtraLength;
    if (nDataStart > nLimit)
    {
        ThrowBadArchive("the entry overlaps the next record");
    }
    std::string strNameAndExtra(nNameLength + nExtraLength, '\0');
    ReadEntryBytes(strNameAndExtra.data(), strNameAndExtra.size(), entry.nLocalHeaderOffset + kZipLocalHeaderSize);
    if (strNameAndExtra.compare(0, nNameLength, entry.strName) != 0)
    {
        ThrowBadArchive("the local header names another file than the central directory");
    }

    const unsigned char* pZip64 = nullptr;
    std::size_t nZip64Size = 0;
    if (!FindExtraRecord(reinterpret_cast<const unsigned char*>(strNameAndExtra.data()) + nNameLength, nExtraLength,
                         kZip64ExtraId, pZip64, nZip64Size))
    {
        ThrowBadArchive("a malformed extra field");
    }
    std::size_t nZip64Pos = 0;
    // The ZIP64 record holds only the values marked in the header, uncompressed size first. With
    // both marked they lie at 0 and 8; with only the compressed size marked, it lies at 0.
    for (uint64_t* pValue : {&nUncompressed, &nCompressed})
    {
        if (*pValue == kZip64Marker32)
        {
            if (pZip64 == nullptr || nZip64Size - nZip64Pos < 8)
            {
                ThrowBadArchive("a ZIP64 value is missing from its extra field");
            }
            *pValue = GetLe64(pZip64 + nZip64Pos);
            nZip64Pos += 8;
        }
    }
    // With a data descriptor the local header may leave the values at 0; what it gives must agree.
    const bool bDescriptor = (nFlag & kZipFlagDataDescriptor) != 0;
    const auto agrees = [bDescriptor](uint64_t nLocal, uint64_t nCentral)
    { return nLocal == nCentral || (bDescriptor && nLocal == 0); };
    if (!agrees(dwCrc, entry.dwCrc) || !agrees(nCompressed, entry.nCompressedSize) ||
        !agrees(nUncompressed, entry.nUncompressedSize))
    {
        ThrowBadArchive("the local header does not match the central directory");
    }
    if (entry.nMethod == kZipMethodStored && entry.nCompressedSize != entry.nUncompressedSize)
    {
        ThrowBadArchive("a stored entry's sizes differ");
    }
    // Compared by subtraction, since nDataStart plus a huge compressed size could wrap round;
    // nDataStart is already known not to exceed nLimit.
    if (entry.nCompressedSize > nLimit - nDataStart)
    {
        ThrowBadArchive("the entry's data runs past the next record");
    }
    const uint64_t nDataEnd = nDataStart + entry.nCompressedSize;

    if (bDescriptor)
    {
        CheckDataDescriptor(entry, nDataEnd, nLimit, pZip64 != nullptr);
    }
    impl.nDataPos = nDataStart;
    impl.nDataLeft = entry.nCompressedSize;
}

void CZipReader::FillInput()
{
    Impl& impl = *m_pImpl;
    // Never takes more than the entry has left, so inflate does not see the next record. With a
    // 65536-byte buffer, 100000 compressed bytes arrive as 65536 and then 34464.
    const std::size_t nTake = static_cast<std::size_t>(std::min<uint64_t>(impl.input.size(), impl.nDataLeft));
    if (!impl.source.ReadExactly(impl.input.data(), nTake, impl.nDataPos))
    {
        impl.bEntryOpen = false;
        if (errno != 0)
        {
            throw FileExceptionFromErrno(errno, m_strPath, "cannot read the archive");
        }
        ThrowBadArchive("the archive ends inside an entry");
    }
    impl.nDataPos += nTake;
    impl.nDataLeft -= nTake;
    impl.stream.next_in = impl.input.data();
    impl.stream.avail_in = static_cast<uInt>(nTake);
}

// May return fewer bytes than asked for, so callers repeat until 0: with 100 stored bytes and n =
// 64 the calls give 64, 36 and 0. The call that gives 0 at the end also checks that the compressed
// data ends there.
std::size_t CZipReader::ReadEntry(void* p, std::size_t n)
{
    Impl& impl = *m_pImpl;
    if (!impl.bEntryOpen)
    {
        throw CZipException(CZipException::generic, m_strPath, "no entry is open");
    }
    const CZipEntryInfo& entry = m_entries[impl.nEntry];
    // Cannot wrap, because nWant is capped at nLeft and nRead therefore stays within the entry's
    // size.
    const uint64_t nLeft = entry.nUncompressedSize - impl.nRead;
    if (n == 0)
    {
        return 0;
    }
    if (nLeft == 0)
    {
        CheckDataEnd();
        return 0;
    }
    const std::size_t nWant = static_cast<std::size_t>(
        std::min<uint64_t>({static_cast<uint64_t>(n), nLeft, static_cast<uint64_t>(kLargestPiece)}));
    std::size_t nGot = 0;
    if (!impl.bDeflated)
    {
        if (!impl.source.ReadExactly(p, nWant, impl.nDataPos))
        {
            impl.bEntryOpen = false;
            if (errno != 0)
            {
                throw FileExceptionFromErrno(errno, m_strPath, "cannot read the archive");
            }
            ThrowBadArchive("the archive ends inside an entry");
        }
        impl.nDataPos += nWant;
        impl.nDataLeft -= nWant;
        nGot = nWant;
    }
    else
    {
        z_stream& stream = impl.stream;
        stream.next_out = static_cast<Bytef*>(p);
        stream.avail_out = static_cast<uInt>(nWant);
        // One inflate call may stop when its input runs out, so the loop goes on until the output
        // is full or the stream ends.
        while (stream.avail_out > 0 && !impl.bStreamEnded)
        {
            SettleInflate(Inflate());
        }
        nGot = nWant - stream.avail_out;
        // A stream that ends early first hands out what it had; the next call gets nothing and
        // fails here.
        if (nGot == 0)
        {
            impl.bEntryOpen = false;
            ThrowBadArchive("the data is shorter than the entry's size");
        }
    }
    impl.dwCrc = static_cast<uint32_t>(crc32_z(impl.dwCrc, static_cast<const Bytef*>(p), nGot));
    impl.nRead += nGot;
    return nGot;
}

int CZipReader::Inflate()
{
    Impl& impl = *m_pImpl;
    // Refilled only when empty, since FillInput overwrites the buffer. Inflate thus lacks input
    // only when the entry's compressed bytes are all used up.
    if (impl.stream.avail_in == 0 && impl.nDataLeft > 0)
    {
        FillInput();
    }
    return inflate(&impl.stream, Z_NO_FLUSH);
}

void CZipReader::SettleInflate(int nResult)
{
    Impl& impl = *m_pImpl;
    if (nResult == Z_STREAM_END)
    {
        impl.bStreamEnded = true;
    }
    else if (nResult == Z_MEM_ERROR)
    {
        impl.bEntryOpen = false;
        throw CZipException(CZipException::zlibError, m_strPath, "inflate failed");
    }
    else if (nResult != Z_OK)
    {
        // Z_BUF_ERROR: no progress, the compressed data is used up; the rest: not deflate data.
        impl.bEntryOpen = false;
        ThrowBadArchive("damaged or truncated data");
    }
}

// The last data byte may be out before inflate has read the end-of-stream code, so the stream is
// run on with one spare byte of output. Once it has ended, a repeated call skips the loop.
void CZipReader::CheckDataEnd()
{
    Impl& impl = *m_pImpl;
    if (!impl.bDeflated)
    {
        return;
    }
    z_stream& stream = impl.stream;
    unsigned char byte = 0;
    while (!impl.bStreamEnded)
    {
        stream.next_out = &byte;
        stream.avail_out = 1;
        const int nResult = Inflate();
        // Tested before the result is settled, as the surplus byte may come along with
        // Z_STREAM_END.
        if (stream.avail_out == 0)
        {
            impl.bEntryOpen = false;
            ThrowBadArchive("the data is longer than the entry's size");
        }
        SettleInflate(nResult);
    }
    // The stream has ended, but bytes remain in the buffer or unread in the source: the compressed
    // size covers more than the deflate data.
    if (stream.avail_in != 0 || impl.nDataLeft != 0)
    {
        impl.bEntryOpen = false;
        ThrowBadArchive("the deflate data ends before the entry's compressed size");
    }
}

void CZipReader::CloseEntry()
{
    Impl& impl = *m_pImpl;
    if (!impl.bEntryOpen)
    {
        throw CZipException(CZipException::generic, m_strPath, "no entry is open");
    }
    // Closing is only for entries read to the end; a caller that stops early uses AbandonEntry,
    // which checks nothing.
    if (impl.nRead != m_entries[impl.nEntry].nUncompressedSize)
    {
        impl.bEntryOpen = false;
        ThrowBadArchive("the data is shorter than the entry's size");
    }
    CheckDataEnd();
    // Cleared before the comparison, so that the entry is closed even when the CRC-32 differs.
    impl.bEntryOpen = false;
    if (impl.dwCrc != m_entries[impl.nEntry].dwCrc)
    {
        throw CZipException(CZipException::badCrc, m_strPath, "CRC-32 mismatch");
    }
}

void CZipReader::AbandonEntry() noexcept
{
    // The inflate stream may be left in the middle of its data; OpenEntry resets it before the
    // next deflated entry.
    m_pImpl->bEntryOpen = false;
}

void CZipReader::ThrowBadArchive(const std::string& strWhat) const
{
    throw CZipException(CZipException::badZipFile, m_strPath, strWhat + ": " + m_strPath);
}
