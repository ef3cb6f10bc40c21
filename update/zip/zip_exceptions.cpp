/*
 * Turns an errno value into a CFileException: the value picks the cause, and strWhat, the file
 * name and the system's text form the message.
 */
#include "update/zip/zip_exceptions.h"

#include "update/files/local_error.h"

#include <cerrno>
#include <cstring>

CFileException FileExceptionFromErrno(int nErrno, const std::string& strFileName, const std::string& strWhat)
{
    CFileException::Cause cause = CFileException::generic;
    switch (nErrno)
    {
    case ENOENT:
    case ENOTDIR:
        cause = CFileException::fileNotFound;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR:
        cause = CFileException::accessDenied;
        break;
    default:
        // A full disk, a quota or a file size limit, as the platform tells them.
        if (IsDiskFullErrno(nErrno))
        {
            cause = CFileException::diskFull;
        }
        break;
    }
    CFileException e(cause, strFileName, strWhat + ": " + strFileName + ": " + std::strerror(nErrno));
    // The constructor has no parameter for it and m_nErrno starts at 0, so it is stored
    // afterwards.
    e.m_nErrno = nErrno;
    return e;
}
