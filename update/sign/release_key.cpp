#include "update/sign/release_key.h"

#include "update/files/native_fs.h"
#include "update/files/text.h"
#include "update/sign/sha256.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sodium.h>

namespace
{

// The first line of a secret key file; the key's 32-byte seed follows as 64 hex digits on the second. The
// public key is derived from the seed when the file is read, so the file holds the secret and nothing that could
// disagree with it.
constexpr std::string_view kSecretKeyHeader = "ZentorUpdate release secret key\n";

// sodium_init returns 1 when the library was already started, which counts as success too. The
// static keeps the first result, so a failure is not tried again in this process.
bool InitSodium()
{
    static const bool bReady = sodium_init() >= 0;
    return bReady;
}

} // namespace

CReleaseSecretKey::~CReleaseSecretKey()
{
    // A plain memset on a dying object may be optimised away; sodium_memzero is not.
    sodium_memzero(bytes.data(), bytes.size());
}

bool ParsePublicKey(std::string_view text, CReleasePublicKey& key)
{
    return FromHex(Trim(text), key.bytes.data(), key.bytes.size());
}

std::string FormatPublicKey(const CReleasePublicKey& key)
{
    return ToHex(key.bytes.data(), key.bytes.size());
}

bool GenerateReleaseKey(const std::filesystem::path& file, CReleasePublicKey& publicKey, std::string& strError)
{
    if (!InitSodium())
    {
        strError = "the cryptography library cannot start";
        return false;
    }
    CReleaseSecretKey secretKey;
    crypto_sign_keypair(publicKey.bytes.data(), secretKey.bytes.data());

    CNativeFile fd;
    if (!fd.Open(file, kOpenWrite | kOpenCreate | kOpenExclusive | kOpenNoFollow, 0600))
    {
        const int nErrno = errno;
        strError =
            Utf8Path(file) + ": " +
            (nErrno == EEXIST ? "exists already, a key is never overwritten" : std::string(std::strerror(nErrno)));
        return false;
    }
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    crypto_sign_ed25519_sk_to_seed(seed.data(), secretKey.bytes.data());
    std::string strText(kSecretKeyHeader);
    strText += ToHex(seed.data(), seed.size()) + "\n";
    sodium_memzero(seed.data(), seed.size());
    // The umask may have taken bits away but never adds any: make sure of owner-only.
    const bool bWritten = fd.SetPermissions(0600) && fd.WriteAll(strText.data(), strText.size()) && fd.Flush();
    const int nErrno = errno;
    sodium_memzero(strText.data(), strText.size());
    if (!bWritten)
    {
        fd.Reset();
        RemoveFile(file);
        strError = Utf8Path(file) + ": " + std::strerror(nErrno);
        return false;
    }
    return true;
}

bool ReadReleaseSecretKey(const std::filesystem::path& file, CReleaseSecretKey& key, std::string& strError)
{
    sodium_memzero(key.bytes.data(), key.bytes.size());
    if (!InitSodium())
    {
        strError = "the cryptography library cannot start";
        return false;
    }
    // Non-blocking, so a FIFO in the key's place is refused rather than waited on.
    CNativeFile fd;
    if (!fd.Open(file, kOpenRead | kOpenNonBlocking))
    {
        const int nErrno = errno;
        strError = Utf8Path(file) + ": " + std::strerror(nErrno);
        return false;
    }
    CFileInfo st;
    if (!fd.Stat(st))
    {
        strError = Utf8Path(file) + ": " + std::strerror(errno);
        return false;
    }
    if (st.eType != EFileType::Regular)
    {
        strError = Utf8Path(file) + ": not a release secret key (not a regular file)";
        return false;
    }
    // Group and others' read bits; Windows keeps who may read a file in its access list, which is not read here.
    if ((st.nPermissions & 044) != 0)
    {
        char szMode[8];
        std::snprintf(szMode, sizeof(szMode), "%04o", static_cast<unsigned>(st.nPermissions & 07777));
        strError = Utf8Path(file) + ": permissions " + szMode +
                   " let others than its owner read the secret key; it is refused (chmod 600 " + Utf8Path(file) +
                   ", and make a new key if others may have read it)";
        return false;
    }
    std::array<char, kMaxSecretKeyFileBytes> buffer{};
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    const int64_t nRead = fd.ReadAt(buffer.data(), buffer.size(), 0);
    std::string_view text(buffer.data(), nRead > 0 ? static_cast<std::size_t>(nRead) : 0);
    const bool bOk = text.starts_with(kSecretKeyHeader) &&
                     FromHex(Trim(text.substr(kSecretKeyHeader.size())), seed.data(), seed.size());
    sodium_memzero(buffer.data(), buffer.size());
    if (!bOk)
    {
        sodium_memzero(seed.data(), seed.size());
        strError = Utf8Path(file) + ": not a release secret key";
        return false;
    }
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    crypto_sign_seed_keypair(publicKey.data(), key.bytes.data(), seed.data());
    sodium_memzero(seed.data(), seed.size());
    return true;
}

bool LooksLikeReleaseSecretKey(std::string_view start)
{
    // The header's declared constant sizes the buffer in IsReleaseSecretKeyFile, so changing the
    // header's length must change both.
    static_assert(kSecretKeyHeader.size() == kSecretKeyHeaderBytes);
    return start.starts_with(kSecretKeyHeader);
}

bool IsReleaseSecretKeyFile(const std::filesystem::path& path, uint64_t nSize)
{
    // A key file holds its header and 64 hex digits, and the reader reads no more than kMaxSecretKeyFileBytes.
    if (nSize < kSecretKeyHeader.size() + 2 * crypto_sign_SEEDBYTES || nSize > kMaxSecretKeyFileBytes)
    {
        return false;
    }
    CNativeFile fd;
    std::array<char, kSecretKeyHeaderBytes> buffer{};
    const int64_t nRead = fd.Open(path, kOpenRead | kOpenNonBlocking) ? fd.ReadAt(buffer.data(), buffer.size(), 0) : -1;
    return nRead == static_cast<int64_t>(buffer.size()) &&
           LooksLikeReleaseSecretKey(std::string_view(buffer.data(), buffer.size()));
}
