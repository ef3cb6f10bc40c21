#pragma once

// Layer "files" (update/files): the install folder as Windows sees it -- paths with backslashes looked up
// without regard to letter case, file entries and their checksums, folder scans, descriptor I/O and the
// atomic replacement of a file. It uses nothing of the program's other layers.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

class CFolderListingCache;

// One directory record as a folder listing reports it.
struct FindData
{
    std::string strFileName;   // the name as the file system stores it
    uint32_t dwAttributes = 0; // Win32 attribute bits (see win_path.h)
    uint64_t nSize = 0;
    std::time_t timeCreation = 0; // POSIX has no creation time: the status change time stands in
    std::time_t timeLastAccess = 0;
    std::time_t timeLastWrite = 0;
};

// Fills record from the file or folder at a native path; a symbolic link is followed. False, with record
// unchanged, when nothing is there.
bool ReadFindData(const std::filesystem::path& path, FindData& record);

// The memory a checksum reads a file's pieces into. Whoever sums many files on one thread (the scan) makes one
// and hands it to every ComputeChecksum it runs, so summing a file allocates nothing; it goes with its owner,
// never with the thread (a thread's own storage with a destructor faults as threads end on Windows).
class CPieceBuffer
{
public:
    // Large pieces keep the system calls few; small enough that a piece is still in the cache when it is summed.
    static constexpr std::size_t kSize = 256 * 1024;

    CPieceBuffer();
    CPieceBuffer(const CPieceBuffer&) = delete;
    CPieceBuffer& operator=(const CPieceBuffer&) = delete;

    unsigned char* Data() const { return m_pData; }

private:
    std::unique_ptr<unsigned char[]> m_pStorage;
    unsigned char* m_pData = nullptr; // page-aligned inside m_pStorage
};

// One file (or folder) of the install folder: its path with backslashes, its directory data and a running
// 32-bit checksum of its contents.
class CFileEntry
{
public:
    CFileEntry() = default;

    // Looks strPath up (letter case ignored, as Windows does). When nothing matches the entry stays as it was
    // and false is returned. Otherwise the entry takes its folder part from strPath and its name part from
    // the file system.
    // pListings, when given, is the lookup's folder listing cache.
    bool SetPath(const std::string& strPath, int nTag, CFolderListingCache* pListings = nullptr);
    void SetFindData(const FindData& record, const std::string& strFolder, int nTag);

    // Computes or continues the checksum of the file at m_strPath and returns m_dwChecksum. nLimit 0 means the
    // whole file as recorded in m_nSize. A stop request on stop ends it after the current piece; pBytesDone (may be
    // null) counts the bytes read; pListings, when given, is the lookup's folder listing cache; pBuffer, when given,
    // is read into (without one the call makes its own).
    uint32_t ComputeChecksum(uint64_t nLimit, bool bRestart, std::stop_token stop, std::atomic<uint64_t>* pBytesDone,
                             CFolderListingCache* pListings = nullptr, CPieceBuffer* pBuffer = nullptr);

    std::string GetFileTitle() const; // name without folder and extension
    std::string GetFileExt() const;   // extension with its leading dot, or empty
    std::string GetFileName() const;  // title followed by extension

    int m_nTag = 0;
    std::string m_strPath;
    uint32_t m_dwAttributes = 0xFFFFFFFFu;
    uint64_t m_nSize = 0;
    std::time_t m_timeCreation = 0;
    std::time_t m_timeLastAccess = 0;
    std::time_t m_timeLastWrite = 0;
    uint32_t m_dwChecksum = 0;
    uint64_t m_nChecksumPos = 0; // 64-bit, so files of 4 GiB and more sum correctly
};

// The checksum of a buffer continuing from nSum: little-endian 32-bit words added modulo 2^32, a final partial
// word zero-extended. Feeding a file piece by piece gives the same sum as long as every piece but the last
// has a length that is a multiple of 4.
uint32_t ChecksumAdd(uint32_t nSum, const unsigned char* pData, std::size_t nLength);
