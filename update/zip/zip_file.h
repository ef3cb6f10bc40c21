#pragma once

#include "update/files/atomic_file.h"
#include "update/zip/zip_exceptions.h"

#include <filesystem>
#include <memory>
#include <string>

// A file the caller opens for an archive to be written into; the archive never closes it.
class CZipFile
{
public:
    enum OpenFlags
    {
        modeRead = 0x0000,
        modeCreate = 0x1000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
    };

    CZipFile() = default;
    ~CZipFile();
    CZipFile(const CZipFile&) = delete;
    CZipFile& operator=(const CZipFile&) = delete;

    // Opens strPath (Windows-style) with the given flags. On failure returns false and fills pError when given,
    // instead of throwing.
    bool Open(const std::string& strPath, unsigned nOpenFlags, CFileException* pError);
    // Creates a new file for writing that takes the place of strPath only when Commit succeeds; until then
    // strPath stays as it was, and closing without Commit leaves no trace (see CAtomicFile).
    bool OpenReplacing(const std::string& strPath, CFileException* pError);
    // The same for a native path taken as it is (nothing looked up in its folder); strLabel names it in errors.
    bool OpenReplacing(const std::filesystem::path& target, const std::string& strLabel, CFileException* pError);
    // For a file opened by OpenReplacing: puts it on disk and moves it over its path. False, pError filled,
    // on failure; the file is then closed and gone.
    bool Commit(CFileException* pError);
    // For a file opened by OpenReplacing: closes it and leaves it to batch, which puts it in place on its
    // Commit (strLabel names it there). False, pError filled, when the file cannot be closed.
    bool CommitInto(CReplaceBatch& batch, std::string strLabel, CFileException* pError);
    void Close();
    bool IsOpen() const { return m_pReplacing || m_file.IsOpen(); }
    // The open file, or null.
    CNativeFile* File() { return m_pReplacing ? &m_pReplacing->File() : m_file.IsOpen() ? &m_file : nullptr; }
    const std::string& GetFilePath() const { return m_strPath; }

private:
    CNativeFile m_file;
    std::unique_ptr<CAtomicFile> m_pReplacing;
    std::string m_strPath;
};
