#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Little-endian numbers as ZIP headers hold them, for tests that write or patch archives byte by byte.

// Appends n to s as a little-endian 16-bit, 32-bit or 64-bit field.
inline void Put16(std::string& s, uint32_t n)
{
    s.push_back(static_cast<char>(n & 0xFF));
    s.push_back(static_cast<char>((n >> 8) & 0xFF));
}

inline void Put32(std::string& s, uint32_t n)
{
    Put16(s, n & 0xFFFF);
    Put16(s, n >> 16);
}

inline void Put64(std::string& s, uint64_t n)
{
    Put32(s, static_cast<uint32_t>(n));
    Put32(s, static_cast<uint32_t>(n >> 32));
}

// Overwrites the nWidth bytes at nPos with n, little-endian.
inline void PutLe(std::string& bytes, std::size_t nPos, uint64_t n, int nWidth)
{
    for (int i = 0; i < nWidth; ++i)
    {
        bytes.at(nPos + static_cast<std::size_t>(i)) = static_cast<char>((n >> (8 * i)) & 0xFF);
    }
}

// The nWidth bytes at nPos as a little-endian number.
inline uint64_t GetLe(const std::string& bytes, std::size_t nPos, int nWidth)
{
    uint64_t n = 0;
    for (int i = nWidth - 1; i >= 0; --i)
    {
        n = (n << 8) | static_cast<unsigned char>(bytes.at(nPos + static_cast<std::size_t>(i)));
    }
    return n;
}
