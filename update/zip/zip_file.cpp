/*
 * Opens and closes the files an archive is written into. A CZipFile holds either a plain
 * descriptor from Open or a pending replacement from OpenReplacing, not both, since each of them
 * closes what was open before. A replacement has to be finished by Commit or CommitInto; Close or
 * the destructor drops it.
 */
#include "update/zip/zip_file.h"

#include "update/files/posix_io.h"
#include "update/files/win_path.h"
#include "update/zip/zip_exceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CZipFile::~CZipFile()
{
    Close();
}

bool CZipFile::Open(const std::string& strPath, unsigned nOpenFlags, CFileException* pError)
{
    Close();
    int nFlags = O_CLOEXEC;
    // modeRead is 0 and cannot be tested for, so it is what remains when neither write flag is
    // set.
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
    return OpenReplacing(ResolveWinPath(strPath), strPath, pError);
}

bool CZipFile::OpenReplacing(const std::filesystem::path& target, const std::string& strPath, CFileException* pError)
{
    Close();
    // The file takes its place only later, when it is complete: a folder standing there is refused now.
    struct stat st
    {
    };
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    {
        // Set by hand, since stat succeeded; a caller that passes no pError can still read the
        // reason from errno.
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
    // Stored only after Create has worked, so a failed call leaves the object closed.
    m_pReplacing = std::move(pFile);
    m_strPath = strPath;
    return true;
}

bool CZipFile::Commit(CFileException* pError)
{
    // Taken out of the member, so the object is closed whatever the outcome. The local lives until
    // the return, so its cleanup cannot change errno before the error is built. Without a pending
    // file errno means nothing, and EBADF is reported.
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

bool CZipFile::CommitInto(CReplaceBatch& batch, std::string strLabel, CFileException* pError)
{
    const std::unique_ptr<CAtomicFile> pFile = std::move(m_pReplacing);
    struct stat st
    {
    };
    // The size is read while the descriptor is still open, as the batch needs it after the close.
    if (pFile && ::fstat(pFile->Fd(), &st) == 0 && pFile->CloseUnflushed())
    {
        batch.Add(std::move(*pFile), std::move(strLabel), static_cast<uint64_t>(st.st_size));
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
        // Marks the descriptor as gone, so that a second Close does not close a number the system
        // has since given to another file.
        m_fd = -1;
    }
}
