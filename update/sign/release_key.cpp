#include "update/sign/release_key.h"

#include "update/files/posix_io.h"
#include "update/files/text.h"
#include "update/sign/sha256.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The first line of a secret key file; the key's 32-byte seed follows as 64 hex digits on the second. The
// public key is derived from the seed when the file is read, so the file holds the secret and nothing that could
// disagree with it.
constexpr std::string_view kSecretKeyHeader = "ZentorUpdate release secret key\n";

bool InitSodium()
{
    static const bool bReady = sodium_init() >= 0;
    return bReady;
}

} // namespace

CReleaseSecretKey::~CReleaseSecretKey()
{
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

    const CUniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.IsValid())
    {
        const int nErrno = errno;
        strError =
            file.string() + ": " +
            (nErrno == EEXIST ? "exists already, a key is never overwritten" : std::string(std::strerror(nErrno)));
        return false;
    }
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    crypto_sign_ed25519_sk_to_seed(seed.data(), secretKey.bytes.data());
    std::string strText(kSecretKeyHeader);
    strText += ToHex(seed.data(), seed.size()) + "\n";
    sodium_memzero(seed.data(), seed.size());
    // The umask may have taken bits away but never adds any: make sure of owner-only.
    const bool bWritten = ::fchmod(fd.Get(), 0600) == 0 && WriteAll(fd.Get(), strText.data(), strText.size()) &&
                          ::fsync(fd.Get()) == 0;
    const int nErrno = errno;
    sodium_memzero(strText.data(), strText.size());
    if (!bWritten)
    {
        ::unlink(file.c_str());
        strError = file.string() + ": " + std::strerror(nErrno);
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
    const CUniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.IsValid())
    {
        const int nErrno = errno;
        strError = file.string() + ": " + std::strerror(nErrno);
        return false;
    }
    std::array<char, 512> buffer{};
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    const ssize_t nRead = ReadAt(fd.Get(), buffer.data(), buffer.size(), 0);
    std::string_view text(buffer.data(), nRead > 0 ? static_cast<std::size_t>(nRead) : 0);
    const bool bOk = text.starts_with(kSecretKeyHeader) &&
                     FromHex(Trim(text.substr(kSecretKeyHeader.size())), seed.data(), seed.size());
    sodium_memzero(buffer.data(), buffer.size());
    if (!bOk)
    {
        sodium_memzero(seed.data(), seed.size());
        strError = file.string() + ": not a release secret key";
        return false;
    }
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    crypto_sign_seed_keypair(publicKey.data(), key.bytes.data(), seed.data());
    sodium_memzero(seed.data(), seed.size());
    return true;
}
