#pragma once

#include "update/files/checksum_stream.h"
#include "update/files/file_entry.h"
#include "update/sign/release_file.h"
#include "update/sign/sha256.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

// What makes a file the one the manifest lists: its bytes sum to the manifest's checksum and, with a release key,
// they are the release's size and SHA-256 (the checksum is easily forged, the hash is not). Every way a file
// becomes current goes through this one list: a local file the scan reads, a file unpacked from its archive, a
// file a patch makes, the earlier version a patch starts from. The bytes are seen once, as they are read or
// written. Used by one thread.
class CFileCheck
{
public:
    enum class EVerdict
    {
        Listed,    // the listed file
        OtherSum,  // it sums to another checksum: another version of the file
        OtherSize, // with a key: not of the signed size, another version
        NotSigned, // it sums as listed but is not what the release signed
    };

    // dwChecksum: the manifest's; pSigned: with a key, what the release lists for the file (null: no key).
    CFileCheck(uint32_t dwChecksum, const CReleaseFileEntry* pSigned)
        : m_dwChecksum(dwChecksum), m_pSigned(pSigned), m_bHash(pSigned != nullptr)
    {
    }

    // The size the bytes will have, when it is known before them: false when no file of that size can be the
    // listed one (with a key, another size than the signed one), so that it need not be read or written at all.
    bool Begin(uint64_t nSize);
    // The next bytes, in order.
    void Add(const unsigned char* pData, std::size_t nSize);
    // After the last byte: whether the bytes were the listed file's.
    EVerdict Finish();

    // What the bytes seen so far sum to, and how many they were.
    uint32_t Sum() const { return m_sum.Sum(); }
    uint64_t Size() const { return m_sum.Size(); }

private:
    uint32_t m_dwChecksum;
    const CReleaseFileEntry* m_pSigned;
    bool m_bHash; // the SHA-256 is still of use: with a key, and the size can be the signed one
    bool m_bOtherSize = false;
    CChecksumStream m_sum;
    CSha256 m_sha256;
};

// Reads the local file at native through check: opened once, read once to its end (nSize bytes, as the stat the
// caller took said; a file that is not that long any more reads short and is another version). Nothing when it
// cannot be opened or read, or a stop request came first. pBuffer, when given, is read into.
std::optional<CFileCheck::EVerdict> CheckLocalFile(const std::filesystem::path& native, uint64_t nSize,
                                                   CFileCheck& check, std::stop_token stop = {},
                                                   CPieceBuffer* pBuffer = nullptr);
