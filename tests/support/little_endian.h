#pragma once

#include <cstdint>
#include <string>

// Appends n to s as a little-endian 16-bit or 32-bit field, as ZIP headers hold their numbers; for tests that
// write archives byte by byte.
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
