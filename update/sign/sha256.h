#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

struct crypto_hash_sha256_state;

// SHA-256 fed piece by piece (libsodium). Used by one thread.
class CSha256
{
public:
    using Digest = std::array<unsigned char, 32>;

    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    void Add(const void* pData, std::size_t nSize);
    // The digest of everything added; the object then starts afresh.
    Digest Finish();

    // The digest of one text, as 64 lower-case hex digits.
    static std::string HexOf(std::string_view bytes);

private:
    alignas(16) unsigned char m_state[128];
    crypto_hash_sha256_state* State();
};

// Lower-case hex of bytes, and back (false for anything but an even run of hex digits of the expected length).
std::string ToHex(const unsigned char* p, std::size_t n);
bool FromHex(std::string_view text, unsigned char* pOut, std::size_t n);
