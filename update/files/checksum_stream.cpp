/*
 * Sums a byte stream in four-byte words: Add first completes the word held in the tail, then sums
 * whole words straight from the input and holds the rest, which Sum counts without changing any
 * state.
 */
#include "update/files/checksum_stream.h"

#include "update/files/file_entry.h"

void CChecksumStream::Add(const unsigned char* pData, std::size_t nLength)
{
    m_nSize += nLength;
    if (m_nTail != 0)
    {
        // With 3 bytes held, a piece of 6 completes one word, sums another and leaves 1 byte.
        while (m_nTail < 4 && nLength > 0)
        {
            m_aTail[m_nTail++] = *pData++;
            --nLength;
        }
        if (m_nTail < 4)
        {
            return;
        }
        m_dwSum = ChecksumAdd(m_dwSum, m_aTail, 4);
        m_nTail = 0;
    }
    const std::size_t nWhole = nLength & ~std::size_t{3};
    m_dwSum = ChecksumAdd(m_dwSum, pData, nWhole);
    for (std::size_t i = nWhole; i < nLength; ++i)
    {
        m_aTail[m_nTail++] = pData[i];
    }
}

uint32_t CChecksumStream::Sum() const
{
    // A final partial word counts zero-extended, as ChecksumAdd counts it.
    return ChecksumAdd(m_dwSum, m_aTail, m_nTail);
}
