#include "update/zip/pack_archive.h"

#include "update/files/posix_io.h"
#include "update/files/win_path.h"
#include "update/zip/zip_exceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

CZipFile::~CZipFile()
{
    Close();
}

bool CZipFile::Open(const std::string& strPath, unsigned nOpenFlags, CFileException* pError)
{
    Close();
    int nFlags = O_CLOEXEC;
    if (nOpenFlags & modeReadWrite)
    {
        nFlags |= O_RDWR;
    }
    else if (nOpenFlags & modeWrite)
    {
        nFlags |= O_WRONLY;
    }
    else
    {
        nFlags |= O_RDONLY;
    }
    if (nOpenFlags & modeCreate)
    {
        nFlags |= O_CREAT | O_TRUNC;
    }
    const int fd = ::open(ResolveWinPath(strPath).c_str(), nFlags, 0666);
    if (fd < 0)
    {
        if (pError != nullptr)
        {
            *pError = FileExceptionFromErrno(errno, strPath, "cannot open");
        }
        return false;
    }
    m_fd = fd;
    m_strPath = strPath;
    return true;
}

bool CZipFile::OpenReplacing(const std::string& strPath, CFileException* pError)
{
    Close();
    auto pFile = std::make_unique<CAtomicFile>();
    if (!pFile->Create(ResolveWinPath(strPath)))
    {
        if (pError != nullptr)
        {
            *pError = FileExceptionFromErrno(errno, strPath, "cannot create");
        }
        return false;
    }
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
    if (pError != nullptr)
    {
        *pError = FileExceptionFromErrno(pFile ? errno : EBADF, m_strPath, "cannot write");
    }
    return false;
}

void CZipFile::Close()
{
    m_pReplacing.reset();
    if (m_fd >= 0)
    {
        ::close(m_fd);
        m_fd = -1;
    }
}
