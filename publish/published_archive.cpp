/*
 * Reads back a ZIP archive that must hold a single file, either to describe its content or to
 * write that file out again. ReadPublishedArchive looks at the first bytes to tell a foreign file
 * from a broken archive, checks the entry's name, then streams the entry once through the
 * checksum, the SHA-256 and the secret key test. RestoreFromArchive streams the entry into an
 * atomic file and commits it last. Standard exceptions thrown on the way become a reason text
 * beside the failing return value.
 */
#include "publish/published_archive.h"

#include "update/files/atomic_file.h"
#include "update/files/checksum_stream.h"
#include "update/files/native_fs.h"
#include "update/sign/release_key.h"
#include "update/sign/sha256.h"
#include "update/zip/zip_entry_name.h"
#include "update/zip/zip_exceptions.h"
#include "update/zip/zip_format.h"
#include "update/zip/zip_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace
{

// Whether the file starts as every ZIP archive this program writes does: with a local file header.
bool StartsLikeAnArchive(const std::filesystem::path& path, std::string& strReason)
{
    CNativeFile fd;
    if (!fd.Open(path, kOpenRead | kOpenNonBlocking))
    {
        // The filled strReason is the signal here: the caller tests it after a true return to tell
        // an unreadable file from a good start.
        strReason = std::string("cannot read the archive: ") + std::strerror(errno);
        return true; // not told apart: reported as damaged
    }
    std::array<char, 4> magic{};
    // A file of fewer than four bytes fails the count, so an empty file is not an archive either.
    return fd.ReadAt(magic.data(), magic.size(), 0) == 4 && std::memcmp(magic.data(), "PK\x03\x04", 4) == 0;
}

// What the open entry holds: its checksum, size and SHA-256, whether it is a secret key, and its bytes into *pBytes
// when given and they fit nMaxBytes (otherwise *pBytes is left empty).
void ReadTheEntry(CZipReader& reader, uint64_t nListedSize, CPublishedFile& file, std::string* pBytes,
                  uint64_t nMaxBytes)
{
    // The listed size only saves collecting bytes that would be thrown away; the loop checks the
    // real count again.
    bool bHold = pBytes != nullptr && nListedSize <= nMaxBytes;
    CChecksumStream checksum;
    CSha256 sha256;
    CByteBuffer buffer(65536);
    std::string strStart;
    for (std::size_t n; (n = reader.ReadEntry(buffer.data(), buffer.size())) != 0;)
    {
        checksum.Add(buffer.data(), n);
        sha256.Add(buffer.data(), n);
        // Checked before appending, so *pBytes does not grow past nMaxBytes even when the entry
        // yields more than it lists. With a limit of 100000, a second piece of 65536 would make
        // 131072, so the first is dropped too.
        if (bHold && pBytes->size() + n > nMaxBytes)
        {
            bHold = false;
            // The swap gives the memory back, which clear() need not do. With bHold false, later
            // pieces are not appended as if they were the start.
            std::string().swap(*pBytes);
        }
        if (bHold)
        {
            pBytes->append(reinterpret_cast<const char*>(buffer.data()), n);
        }
        // One read may return fewer bytes than the header has, so the start is gathered over as
        // many reads as it takes.
        if (strStart.size() < kSecretKeyHeaderBytes)
        {
            strStart.append(reinterpret_cast<const char*>(buffer.data()),
                            std::min(n, kSecretKeyHeaderBytes - strStart.size()));
        }
    }
    const CSha256::Digest digest = sha256.Finish();
    file.dwChecksum = checksum.Sum();
    file.nSize = checksum.Size();
    file.strSha256 = ToHex(digest.data(), digest.size());
    file.bSecretKey = file.nSize <= kMaxSecretKeyFileBytes && LooksLikeReleaseSecretKey(strStart);
}

} // namespace

// Only Holds vouches for the outputs: after Damaged, pBytes may hold the part read before the
// failure, and file may already be filled when closing the entry throws.
EPublishedArchive ReadPublishedArchive(const std::filesystem::path& archive, const std::string& strRelative,
                                       CPublishedFile& file, std::string& strReason, std::string* pBytes,
                                       uint64_t nMaxBytes, std::string* pOtherName)
{
    if (pBytes != nullptr)
    {
        pBytes->clear();
    }
    if (pOtherName != nullptr)
    {
        pOtherName->clear();
    }
    strReason.clear();
    if (!StartsLikeAnArchive(archive, strReason))
    {
        return EPublishedArchive::NotAnArchive;
    }
    if (!strReason.empty())
    {
        return EPublishedArchive::Damaged;
    }
    try
    {
        CZipReader reader;
        reader.Open(Utf8Path(archive), archive);
        const auto& entries = reader.Entries();
        // The count is tested first, so entries[0] is not touched in an empty archive.
        if (entries.size() != 1 || FromArchiveName(entries[0].strName) != strRelative)
        {
            if (entries.size() == 1 && pOtherName != nullptr)
            {
                *pOtherName = FromArchiveName(entries[0].strName);
            }
            strReason = "the archive holds " +
                        (entries.size() == 1 ? "\"" + FromArchiveName(entries[0].strName) + "\""
                                             : std::to_string(entries.size()) + " entries") +
                        ", not the one file " + strRelative;
            return EPublishedArchive::Damaged;
        }
        reader.OpenEntry(0);
        ReadTheEntry(reader, entries[0].nUncompressedSize, file, pBytes, nMaxBytes);
        reader.CloseEntry();
        return EPublishedArchive::Holds;
    }
    catch (const std::exception& e)
    {
        strReason = std::string("the archive is damaged: ") + e.what();
    }
    return EPublishedArchive::Damaged;
}

// The entry's name is not compared with anything here: whatever single file the archive holds goes
// to target.
bool RestoreFromArchive(const std::filesystem::path& archive, const std::filesystem::path& target, std::string& strWhy)
{
    try
    {
        CZipReader reader;
        reader.Open(Utf8Path(archive), archive);
        if (reader.Entries().size() != 1)
        {
            strWhy = "the archive holds " + std::to_string(reader.Entries().size()) + " entries";
            return false;
        }
        const CZipEntryInfo& entry = reader.Entries()[0];
        // The high byte of the version names the system that made the entry, and only for Unix are
        // the upper 16 attribute bits taken as a file mode. Attributes 0x81ED0000 give mode
        // 0100755, whose execute bits are set.
        const bool bExecutable =
            (entry.nVersionMadeBy >> 8) == kZipHostUnix && ((entry.dwExternalAttributes >> 16) & 0111) != 0;
        CAtomicFile file;
        if (!file.Create(target, bExecutable ? 0777 : 0666))
        {
            strWhy = std::string("cannot write it: ") + std::strerror(errno);
            return false;
        }
        reader.OpenEntry(0);
        CByteBuffer buffer(65536);
        for (std::size_t n; (n = reader.ReadEntry(buffer.data(), buffer.size())) != 0;)
        {
            if (!file.File().WriteAll(buffer.data(), n))
            {
                strWhy = std::string("cannot write it: ") + std::strerror(errno);
                return false;
            }
        }
        // Closed before the commit, so an exception from reading or closing leaves the new file
        // uncommitted.
        reader.CloseEntry();
        if (!file.Commit())
        {
            strWhy = std::string("cannot write it: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    catch (const std::exception& e)
    {
        strWhy = std::string("the archive is damaged: ") + e.what();
    }
    return false;
}
