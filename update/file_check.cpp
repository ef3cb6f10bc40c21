/*
 * Judges a run of bytes against the listed checksum and, with a signed entry, its size and
 * SHA-256. Begin takes the size if known, Add feeds the bytes in order, Finish gives the verdict.
 * Nothing resets the sums, so each file needs a fresh CFileCheck.
 */
#include "update/file_check.h"

#include "update/files/native_file.h"

bool CFileCheck::Begin(uint64_t nSize)
{
    if (m_pSigned != nullptr && nSize != m_pSigned->nSize)
    {
        m_bOtherSize = true;
        m_bHash = false; // the verdict is known: a hash of it is of no use
        return false;
    }
    return true;
}

void CFileCheck::Add(const unsigned char* pData, std::size_t nSize)
{
    m_sum.Add(pData, nSize);
    if (m_bHash)
    {
        m_sha256.Add(pData, nSize);
    }
}

CFileCheck::EVerdict CFileCheck::Finish()
{
    if (m_sum.Sum() != m_dwChecksum)
    {
        // With a signed size of 100, 90 bytes announced to Begin give OtherSize here, but 90 bytes
        // without Begin give OtherSum.
        return m_bOtherSize ? EVerdict::OtherSize : EVerdict::OtherSum;
    }
    if (m_pSigned == nullptr)
    {
        return EVerdict::Listed;
    }
    if (m_bOtherSize || m_sum.Size() != m_pSigned->nSize)
    {
        return EVerdict::OtherSize;
    }
    // The hash covers every byte here: Add skips it only once m_bOtherSize is set, which has
    // returned above.
    const CSha256::Digest digest = m_sha256.Finish();
    return ToHex(digest.data(), digest.size()) == m_pSigned->strSha256 ? EVerdict::Listed : EVerdict::NotSigned;
}

std::optional<CFileCheck::EVerdict> CheckLocalFile(const std::filesystem::path& native, uint64_t nSize,
                                                   CFileCheck& check, std::stop_token stop, CPieceBuffer* pBuffer)
{
    CNativeFile file;
    if (!file.Open(native, kOpenRead))
    {
        return std::nullopt;
    }
    // The result is ignored on purpose: a file of another size is still read through, so that
    // Sum() holds its checksum afterwards.
    check.Begin(nSize);
    file.AdviseSequential(0);
    std::optional<CPieceBuffer> ownBuffer;
    if (pBuffer == nullptr)
    {
        pBuffer = &ownBuffer.emplace();
    }
    unsigned char* pPiece = pBuffer->Data();
    uint64_t nOffset = 0;
    while (nOffset < nSize)
    {
        if (stop.stop_requested())
        {
            return std::nullopt;
        }
        // Reading stops at the size the stat said: the file as it was then.
        const std::size_t nRequest = static_cast<std::size_t>(std::min<uint64_t>(CPieceBuffer::kSize, nSize - nOffset));
        const int64_t nRead = file.ReadAt(pPiece, nRequest, nOffset);
        if (nRead < 0)
        {
            return std::nullopt;
        }
        check.Add(pPiece, static_cast<std::size_t>(nRead));
        nOffset += static_cast<uint64_t>(nRead);
        // A read of 0 bytes leaves nOffset where it was, so without this the loop would not end.
        if (static_cast<std::size_t>(nRead) < nRequest)
        {
            break; // shorter now than it was
        }
    }
    return stop.stop_requested() ? std::nullopt : std::optional(check.Finish());
}
