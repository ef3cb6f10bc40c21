#include "update/files/file_entry.h"

#include "update/files/native_fs.h"
#include "update/files/win_path.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

namespace
{

constexpr std::size_t kPieceAlignment = 4096;

inline uint32_t LoadLe32(const unsigned char* p)
{
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big)
    {
        w = __builtin_bswap32(w);
    }
    return w;
}

struct Lanes4
{
    uint32_t a = 0, b = 0, c = 0, d = 0;
    uint32_t Sum() const { return a + b + c + d; }
};

inline void AddWords4(Lanes4& lanes, const unsigned char* p)
{
    lanes.a += LoadLe32(p);
    lanes.b += LoadLe32(p + 4);
    lanes.c += LoadLe32(p + 8);
    lanes.d += LoadLe32(p + 12);
}

// The name part of a path: what follows the drive and the last separator.
std::string_view NamePart(std::string_view strPath)
{
    if (strPath.size() >= 2 && strPath[1] == ':')
    {
        strPath.remove_prefix(2);
    }
    const std::size_t sep = strPath.find_last_of("\\/");
    return sep == std::string_view::npos ? strPath : strPath.substr(sep + 1);
}

std::time_t SecondsOf(int64_t nNanoseconds)
{
    const int64_t nSeconds = nNanoseconds / 1000000000;
    return static_cast<std::time_t>(nNanoseconds % 1000000000 < 0 ? nSeconds - 1 : nSeconds);
}

} // namespace

CPieceBuffer::CPieceBuffer() : m_pStorage(new unsigned char[kSize + kPieceAlignment])
{
    void* pAligned = m_pStorage.get();
    std::size_t nSpace = kSize + kPieceAlignment;
    m_pData = static_cast<unsigned char*>(std::align(kPieceAlignment, kSize, pAligned, nSpace));
}

uint32_t ChecksumAdd(uint32_t nSum, const unsigned char* pData, std::size_t nLength)
{
    // Sixteen independent running sums, kept in four groups of four adjacent words, let the compiler hold them
    // in vector registers and add four words per instruction; addition modulo 2^32 does not care about order.
    Lanes4 l0, l1, l2, l3;
    const std::size_t nWords = nLength / 4;
    std::size_t i = 0;
    for (; i + 16 <= nWords; i += 16)
    {
        const unsigned char* p = pData + i * 4;
        AddWords4(l0, p);
        AddWords4(l1, p + 16);
        AddWords4(l2, p + 32);
        AddWords4(l3, p + 48);
    }
    nSum += l0.Sum() + l1.Sum() + l2.Sum() + l3.Sum();
    for (; i < nWords; ++i)
    {
        nSum += LoadLe32(pData + i * 4);
    }
    const std::size_t nTail = nLength % 4;
    if (nTail != 0)
    {
        const unsigned char* p = pData + nWords * 4;
        uint32_t w = p[0];
        if (nTail > 1)
        {
            w |= static_cast<uint32_t>(p[1]) << 8;
        }
        if (nTail > 2)
        {
            w |= static_cast<uint32_t>(p[2]) << 16;
        }
        nSum += w;
    }
    return nSum;
}

bool ReadFindData(const std::filesystem::path& path, FindData& record)
{
    CFileInfo info;
    if (!StatPath(path, info))
    {
        return false;
    }
    if (info.eType != EFileType::Regular && info.eType != EFileType::Folder)
    {
        // Pipes, sockets and devices are no client files: reading one could block or never end.
        return false;
    }
    record.strFileName = Utf8FileName(path);
    record.dwAttributes = Win32AttributesOf(info);
    // As on Windows, a folder's record carries size 0.
    record.nSize = info.eType == EFileType::Folder ? 0 : info.nSize;
    record.timeCreation = SecondsOf(info.nCreatedNs);
    record.timeLastAccess = SecondsOf(info.nAccessedNs);
    record.timeLastWrite = SecondsOf(info.nModifiedNs);
    return true;
}

bool CFileEntry::SetPath(const std::string& strPath, int nTag, CFolderListingCache* pListings)
{
    const std::size_t sep = strPath.find_last_of("\\/");
    const std::size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
    if (nameStart >= strPath.size())
    {
        // No name part: nothing to look up.
        return false;
    }
    FindData record;
    if (!ReadFindData(ResolveWinPath(strPath, pListings), record))
    {
        return false;
    }
    SetFindData(record, strPath.substr(0, nameStart), nTag);
    return true;
}

void CFileEntry::SetFindData(const FindData& record, const std::string& strFolder, int nTag)
{
    m_strPath = strFolder + record.strFileName;
    m_dwAttributes = record.dwAttributes;
    m_nSize = record.nSize;
    m_timeCreation = record.timeCreation;
    m_timeLastAccess = record.timeLastAccess;
    m_timeLastWrite = record.timeLastWrite;
    m_nChecksumPos = 0;
    m_nTag = nTag;
}

uint32_t CFileEntry::ComputeChecksum(uint64_t nLimit, bool bRestart, std::stop_token stop,
                                     std::atomic<uint64_t>* pBytesDone, CFolderListingCache* pListings,
                                     CPieceBuffer* pBuffer)
{
    uint64_t nTarget = m_nSize;
    if (nLimit != 0 && nLimit <= m_nSize)
    {
        // A limit counts whole words; the rounded limit still ends at the file's recorded end.
        const uint64_t nRounded = (nLimit + 3) & ~uint64_t{3};
        nTarget = nRounded < nLimit ? m_nSize : std::min(nRounded, m_nSize);
    }
    if (bRestart)
    {
        m_nChecksumPos = 0;
        m_dwChecksum = 0;
    }
    if (m_nChecksumPos >= nTarget)
    {
        return m_dwChecksum;
    }

    CNativeFile file;
    if (!file.Open(ResolveWinPath(m_strPath, pListings), kOpenRead))
    {
        return m_dwChecksum;
    }
    file.AdviseSequential(m_nChecksumPos);

    std::optional<CPieceBuffer> ownBuffer;
    if (pBuffer == nullptr)
    {
        pBuffer = &ownBuffer.emplace();
    }
    unsigned char* pPiece = pBuffer->Data();
    while (m_nChecksumPos < nTarget)
    {
        // Reading stops at the target: the entry describes the file as it was when it was filled.
        const std::size_t nRequest =
            static_cast<std::size_t>(std::min<uint64_t>(CPieceBuffer::kSize, nTarget - m_nChecksumPos));
        // A full piece unless the file ends or fails: a short piece in the middle would shift the word boundaries.
        const int64_t nResult = file.ReadAt(pPiece, nRequest, m_nChecksumPos);
        const std::size_t nRead = nResult > 0 ? static_cast<std::size_t>(nResult) : 0;
        if (nRead == 0)
        {
            break;
        }
        if (stop.stop_requested())
        {
            break;
        }
        m_dwChecksum = ChecksumAdd(m_dwChecksum, pPiece, nRead);
        if (pBytesDone != nullptr)
        {
            pBytesDone->fetch_add(nRead, std::memory_order_relaxed);
        }
        m_nChecksumPos += nRead;
        if (nRead < nRequest)
        {
            // End of file or a read error: the sum of what was read stands.
            break;
        }
    }
    return m_dwChecksum;
}

std::string CFileEntry::GetFileTitle() const
{
    const std::string_view name = NamePart(m_strPath);
    const std::size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string CFileEntry::GetFileExt() const
{
    const std::string_view name = NamePart(m_strPath);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

std::string CFileEntry::GetFileName() const
{
    return GetFileTitle() + GetFileExt();
}
