#pragma once

#include <cstddef>
#include <cstdint>

// The manifest checksum (see ChecksumAdd) of bytes that arrive in pieces of any length, such as the chunks of
// an extraction: the bytes of an unfinished word wait for the next piece, so the sum equals that of the whole
// data read at once, with no second pass over the file.
class CChecksumStream
{
public:
    void Add(const unsigned char* pData, std::size_t nLength);

    // The checksum of every byte added so far.
    uint32_t Sum() const;
    uint64_t Size() const { return m_nSize; }

private:
    uint32_t m_dwSum = 0;
    uint64_t m_nSize = 0;
    unsigned char m_aTail[4] = {};
    std::size_t m_nTail = 0; // bytes of an unfinished word, 0 to 3
};
