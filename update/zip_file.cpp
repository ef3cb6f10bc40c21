/*
 * Keeps at most one POSIX file descriptor per object, released by Close, by the next Open or by
 * the destructor.
 */
#include "update/pack_archive.h"

#include "update/win_path.h"
#include "update/zip_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

CZipFile::~CZipFile()
{
    Close();
}

bool CZipFile::Open(const std::string& strPath, unsigned nOpenFlags, CFileException* pError)
{
    // A failed open therefore leaves the object closed, with m_strPath still naming the previous
    // file.
    Close();
    int nFlags = O_CLOEXEC;
    // Read-write is tested before write; with neither flag the file opens read-only.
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

void CZipFile::Close()
{
    if (m_fd >= 0)
    {
        ::close(m_fd);
        // Makes a repeated Close harmless: the old number may already belong to another file.
        m_fd = -1;
    }
}
