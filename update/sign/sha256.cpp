/*
 * Wraps libsodium's incremental SHA-256 and converts bytes to hex and back. The state lives in a
 * plain aligned buffer, so users of the header need not include sodium.h, and State gives the
 * typed view of it.
 */
#include "update/sign/sha256.h"

#include "update/files/text.h"

#include <sodium.h>

// Should the library's state outgrow m_state, the build stops instead of the hash writing past the
// buffer.
static_assert(sizeof(crypto_hash_sha256_state) <= 128, "the state buffer holds libsodium's SHA-256 state");

CSha256::CSha256()
{
    crypto_hash_sha256_init(State());
}

CSha256::~CSha256()
{
    sodium_memzero(m_state, sizeof m_state);
}

crypto_hash_sha256_state* CSha256::State()
{
    return reinterpret_cast<crypto_hash_sha256_state*>(m_state);
}

void CSha256::Add(const void* pData, std::size_t nSize)
{
    crypto_hash_sha256_update(State(), static_cast<const unsigned char*>(pData), nSize);
}

CSha256::Digest CSha256::Finish()
{
    Digest digest{};
    crypto_hash_sha256_final(State(), digest.data());
    // A finished state cannot take more data, so it is set up again for the next Add.
    crypto_hash_sha256_init(State());
    return digest;
}

std::string CSha256::HexOf(std::string_view bytes)
{
    CSha256 sha;
    sha.Add(bytes.data(), bytes.size());
    const Digest digest = sha.Finish();
    return ToHex(digest.data(), digest.size());
}

std::string ToHex(const unsigned char* p, std::size_t n)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string strHex;
    strHex.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i)
    {
        // High half first: 0xa7 becomes "a7".
        strHex.push_back(kDigits[p[i] >> 4]);
        strHex.push_back(kDigits[p[i] & 15]);
    }
    return strHex;
}

// Bytes before a bad digit are already written when this returns false, so pOut counts only on
// true.
bool FromHex(std::string_view text, unsigned char* pOut, std::size_t n)
{
    if (text.size() != n * 2)
    {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i)
    {
        const int nHigh = HexDigitValue(text[2 * i]);
        const int nLow = HexDigitValue(text[2 * i + 1]);
        if (nHigh < 0 || nLow < 0)
        {
            return false;
        }
        pOut[i] = static_cast<unsigned char>(nHigh << 4 | nLow);
    }
    return true;
}
