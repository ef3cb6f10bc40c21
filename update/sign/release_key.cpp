/*
 * Creates, reads and recognises a publisher's key material. GenerateReleaseKey stores the seed
 * under a fixed header line; ReadReleaseSecretKey checks the file's type and permissions on the
 * open descriptor, then rebuilds the 64-byte key from that seed. Both call InitSodium before using
 * a key and wipe the seed once it has served. IsReleaseSecretKeyFile goes by size and header
 * alone, so it recognises a key file without reading the secret part.
 */
#include "update/sign/release_key.h"

#include "update/files/posix_io.h"
#include "update/files/text.h"
#include "update/sign/sha256.h"

#include <cerrno>
#include <cstdio>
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
    // publicKey is filled before the file exists, so it is of use only when the function returns
    // true.
    crypto_sign_keypair(publicKey.bytes.data(), secretKey.bytes.data());

    // O_EXCL makes the test for an existing file and its creation one step, so two runs cannot
    // both write the same key file.
    const CUniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.IsValid())
    {
        // Kept at once, as building the message may change errno.
        const int nErrno = errno;
        strError =
            file.string() + ": " +
            (nErrno == EEXIST ? "exists already, a key is never overwritten" : std::string(std::strerror(nErrno)));
        return false;
    }
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    // libsodium's 64-byte secret key is the 32-byte seed followed by the public key; the seed
    // alone restores both.
    crypto_sign_ed25519_sk_to_seed(seed.data(), secretKey.bytes.data());
    std::string strText(kSecretKeyHeader);
    strText += ToHex(seed.data(), seed.size()) + "\n";
    sodium_memzero(seed.data(), seed.size());
    // The umask may have taken bits away but never adds any: make sure of owner-only.
    const bool bWritten =
        ::fchmod(fd.Get(), 0600) == 0 && WriteAll(fd.Get(), strText.data(), strText.size()) && ::fsync(fd.Get()) == 0;
    // Taken before the unlink below, which could replace the error of the step that failed.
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
    // Done before the first check, so every failing return leaves the key zeroed.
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
    struct stat st
    {
    };
    // Type and mode are taken from the descriptor, not the path, so they belong to the file that
    // is read below even if the path is replaced meanwhile.
    if (::fstat(fd.Get(), &st) != 0)
    {
        strError = file.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode))
    {
        strError = file.string() + ": not a release secret key (not a regular file)";
        return false;
    }
    // Either read bit is enough: 0640 and 0604 are refused, 0600 and 0400 pass.
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0)
    {
        char szMode[8];
        std::snprintf(szMode, sizeof(szMode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
        strError = file.string() + ": permissions " + szMode +
                   " let others than its owner read the secret key; it is refused (chmod 600 " + file.string() +
                   ", and make a new key if others may have read it)";
        return false;
    }
    std::array<char, kMaxSecretKeyFileBytes> buffer{};
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    // A failed read gives an empty text, which then fails the header test like any other file that
    // is not a key.
    const ssize_t nRead = ReadAt(fd.Get(), buffer.data(), buffer.size(), 0);
    std::string_view text(buffer.data(), nRead > 0 ? static_cast<std::size_t>(nRead) : 0);
    const bool bOk = text.starts_with(kSecretKeyHeader) &&
                     FromHex(Trim(text.substr(kSecretKeyHeader.size())), seed.data(), seed.size());
    // Wiped on success and failure alike; text still points into this buffer and must not be used
    // from here on.
    sodium_memzero(buffer.data(), buffer.size());
    if (!bOk)
    {
        sodium_memzero(seed.data(), seed.size());
        strError = file.string() + ": not a release secret key";
        return false;
    }
    // The call needs a place for the public key. It can be dropped, since the secret key's second
    // half holds the same bytes.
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

// The accepted sizes run from 32 + 64 = 96 to 512 bytes; others are turned down without opening
// the file. nSize is the caller's figure and is not checked against the file.
bool IsReleaseSecretKeyFile(const std::filesystem::path& path, uint64_t nSize)
{
    // A key file holds its header and 64 hex digits, and the reader reads no more than kMaxSecretKeyFileBytes.
    if (nSize < kSecretKeyHeader.size() + 2 * crypto_sign_SEEDBYTES || nSize > kMaxSecretKeyFileBytes)
    {
        return false;
    }
    const CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    std::array<char, kSecretKeyHeaderBytes> buffer{};
    // A file that cannot be opened counts as a failed read, and a short read fails the length test
    // as well.
    const ssize_t nRead = fd.IsValid() ? ReadAt(fd.Get(), buffer.data(), buffer.size(), 0) : -1;
    return nRead == static_cast<ssize_t>(buffer.size()) &&
           LooksLikeReleaseSecretKey(std::string_view(buffer.data(), buffer.size()));
}
