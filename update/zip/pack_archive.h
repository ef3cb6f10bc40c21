#pragma once

// Layer "zip" (update/zip): .pack archives (ZIP) -- reading, extracting into the install folder, writing.
// It uses the files layer only.

#include "update/files/atomic_file.h"
#include "update/files/file_stamp.h"
#include "update/files/win_path.h"
#include "update/zip/archive_callback.h"
#include "update/zip/zip_exceptions.h"
#include "update/zip/zip_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Sees every byte of a file entry as it is extracted, and decides before the extracted file takes its place
// whether it may: what the caller expects of the file (its checksum, a signature) is checked on the temporary
// file, and a refused file never replaces the old one. Called on the extracting thread.
class CExtractCheck
{
public:
    virtual ~CExtractCheck() = default;
    // The entry's declared size, before anything is written: false refuses the entry at once (a size the
    // caller knows to be wrong), so an entry of the wrong size costs no disk.
    virtual bool AcceptSize(uint64_t nDeclaredSize)
    {
        (void)nDeclaredSize;
        return true;
    }
    // The next bytes of the entry's data, in order, after they have been written to the temporary file.
    virtual void OnData(const unsigned char* pData, std::size_t nSize) = 0;
    // All nSize bytes of the entry are written and their CRC-32 matched: true lets the file replace its target.
    virtual bool Accept(uint64_t nSize) = 0;
};

// Asked when an extraction finds something in the way of its file: a file where one of the file's folders goes, or
// a folder where the file goes (files and folders that trade places between releases). Called on the extracting
// thread, at most once per extraction.
class CRoomMaker
{
public:
    virtual ~CRoomMaker() = default;
    // blocker is what stands there; bFolder: a folder where the file goes. The room to make, blocker among what
    // goes, which goes when the file takes its place; or nothing, with strWhy saying what stands there and why it
    // may not go (the extraction then fails with that as its reason).
    virtual std::optional<CMakeRoom> MakeRoom(const std::filesystem::path& blocker, bool bFolder,
                                              std::string& strWhy) = 0;
};

// Whether a file of nBytes fits the file system an extraction writes it to (nDevice, as the new file's stat
// tells it), asked before anything of it is written. Whoever extracts many files at once answers from what it
// knows of each disk rather than asking the file system for every file. Called on the extracting thread.
class CExtractRoom
{
public:
    virtual ~CExtractRoom() = default;
    virtual bool Fits(const std::filesystem::path& folder, uint64_t nDevice, uint64_t nBytes) = 0;
};

// One .pack archive (a ZIP archive), open for reading or for creation. Used by one thread.
class CPackArchive
{
public:
    CPackArchive();
    ~CPackArchive();
    CPackArchive(const CPackArchive&) = delete;
    CPackArchive& operator=(const CPackArchive&) = delete;

    // Opens an existing archive read-only and reads its central directory. Raises CFileException when the file
    // cannot be opened, CZipException when it is no ZIP archive or its directory is inconsistent.
    void OpenForReading(const std::string& strPath);
    // Opens an archive held in memory for reading; strName names it in exceptions.
    void OpenForReadingMemory(const std::string& strName, std::string bytes);
    // Starts a new, empty archive in a file the caller opened for writing; truncates it.
    void CreateOnFile(CZipFile& file);

    int GetEntryCount() const;
    // The name of entry nIndex with backslashes as separators; empty when there is no such entry.
    std::string GetEntryName(uint16_t nIndex) const;
    // Whether entry nIndex is a directory entry; false when there is no such entry.
    bool IsEntryDirectory(uint16_t nIndex) const;
    // The uncompressed size of entry nIndex; 0 when there is no such entry.
    uint64_t GetEntrySize(uint16_t nIndex) const;
    void SetProgressCallback(CArchiveCallback* pCallback, int nMask);

    // The check every following file extraction passes through (null: none); not owned.
    void SetExtractCheck(CExtractCheck* pCheck);
    // Where every following file extraction leaves its checked file to replace the destination when the batch
    // is committed (null: each replaces its destination at once, flushed on its own); not owned.
    void SetReplaceBatch(CReplaceBatch* pBatch);
    // The run's view of the folders the destinations of following extractions are looked up with, and which
    // learns the folders they make (null: none).
    void SetFolderListings(CFolderListingCache* pListings);
    // Asked by the following file extractions about what they find in the way (null: nothing may go); not owned.
    void SetRoomMaker(CRoomMaker* pMaker);
    // Who tells whether each following file fits its disk (null: the file system is asked for each).
    void SetExtractRoom(CExtractRoom* pRoom);

    // Extracts entry nIndex below strFolder. Never writes outside strFolder; the destination is replaced only
    // after the data has been checked (CRC-32, then the extract check, which refusing raises CZipException).
    // Data past the entry's declared size is never written: the entry fails the moment it passes it. An entry
    // declared larger than the free space of its folder fails before anything is written (CFileException,
    // diskFull). A file that replaces another keeps the permission bits of the one it replaces.
    bool ExtractEntry(uint16_t nIndex, const std::string& strFolder, bool bFullPath = true,
                      const char* lpszNewName = nullptr, unsigned nBufSize = 65536);
    // What AddFile read from its source: the bytes that went into the archive, and their checksum
    // (ChecksumAdd), so that a caller lists the file by exactly what the archive holds. onData, when set, sees
    // those same bytes in order as they go into the archive (the pack run hashes them there), so the source is
    // read once.
    // opened and read are the source's stamps when it was opened and once it was read: they differ when it
    // changed meanwhile. nErrno says why AddFile returned false (0: the source is no regular file).
    struct CReadSource
    {
        uint64_t nBytes = 0;
        uint32_t dwChecksum = 0;
        std::function<void(const unsigned char* pData, std::size_t nSize)> onData;
        CFileStamp opened;
        CFileStamp read;
        int nErrno = 0;
    };
    // Appends strSourcePath under strNameInArchive. False, archive unchanged, when the source cannot be read.
    // pRead, when given, receives what was read.
    bool AddFile(const std::string& strSourcePath, const std::string& strNameInArchive, int nLevel = -1,
                 int nAddFlags = 7, unsigned nBufSize = 65536, CReadSource* pRead = nullptr);
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};
