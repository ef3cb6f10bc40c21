/*
 * Opens a file to write an archive into, either directly in m_file or as a replacement in
 * m_pReplacing, which reaches its path only through Commit or CommitInto. Both ways of opening
 * close what was open before, so at most one of the two is in use. Failures return false and fill
 * pError from errno. Commit and CommitInto give up the replacement whatever the outcome, so
 * neither can be tried again.
 */
#include "update/zip/zip_file.h"

#include "update/files/native_fs.h"
#include "update/files/win_path.h"
#include "update/zip/zip_exceptions.h"

#include <cerrno>

CZipFile::~CZipFile()
{
    Close();
}

bool CZipFile::Open(const std::string& strPath, unsigned nOpenFlags, CFileException* pError)
{
    Close();
    unsigned nFlags = 0;
    if (nOpenFlags & modeReadWrite)
    {
        nFlags |= kOpenRead | kOpenWrite;
    }
    else if (nOpenFlags & modeWrite)
    {
        nFlags |= kOpenWrite;
    }
    else
    {
        nFlags |= kOpenRead;
    }
    if (nOpenFlags & modeCreate)
    {
        nFlags |= kOpenCreate | kOpenTruncate;
    }
    if (!m_file.Open(ResolveWinPath(strPath), nFlags))
    {
        if (pError != nullptr)
        {
            *pError = FileExceptionFromErrno(errno, strPath, "cannot open");
        }
        return false;
    }
    m_strPath = strPath;
    return true;
}

bool CZipFile::OpenReplacing(const std::string& strPath, CFileException* pError)
{
    return OpenReplacing(ResolveWinPath(strPath), strPath, pError);
}

bool CZipFile::OpenReplacing(const std::filesystem::path& target, const std::string& strPath, CFileException* pError)
{
    Close();
    // The file takes its place only later, when it is complete: a folder standing there is refused now.
    CFileInfo info;
    // A path that StatPath cannot examine passes this test and is left to Create.
    if (StatPath(target, info) && info.eType == EFileType::Folder)
    {
        errno = EISDIR;
        if (pError != nullptr)
        {
            *pError = FileExceptionFromErrno(errno, strPath, "cannot create");
        }
        return false;
    }
    auto pFile = std::make_unique<CAtomicFile>();
    if (!pFile->Create(target))
    {
        if (pError != nullptr)
        {
            *pError = FileExceptionFromErrno(errno, strPath, "cannot create");
        }
        return false;
    }
    // Stored only after Create has succeeded, so a failed call leaves the object closed.
    m_pReplacing = std::move(pFile);
    m_strPath = strPath;
    return true;
}

bool CZipFile::Commit(CFileException* pError)
{
    const std::unique_ptr<CAtomicFile> pFile = std::move(m_pReplacing);
    if (pFile && pFile->Commit())
    {
        return true;
    }
    // With no replacement open, no system call has failed and errno would be stale: EBADF is
    // reported instead.
    if (pError != nullptr)
    {
        *pError = FileExceptionFromErrno(pFile ? errno : EBADF, m_strPath, "cannot write");
    }
    return false;
}

bool CZipFile::CommitInto(CReplaceBatch& batch, std::string strLabel, CFileException* pError)
{
    const std::unique_ptr<CAtomicFile> pFile = std::move(m_pReplacing);
    uint64_t nSize = 0;
    // The size is asked for before the file is closed, since batch.Add needs it afterwards.
    if (pFile && pFile->File().Size(nSize) && pFile->CloseUnflushed())
    {
        batch.Add(std::move(*pFile), std::move(strLabel), nSize);
        return true;
    }
    if (pError != nullptr)
    {
        *pError = FileExceptionFromErrno(pFile ? errno : EBADF, m_strPath, "cannot write");
    }
    return false;
}

void CZipFile::Close()
{
    m_pReplacing.reset();
    m_file.Reset();
}
