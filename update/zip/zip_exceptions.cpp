/*
 * Sorts errno values into the few causes a caller can act on and keeps the number itself in the
 * exception.
 */
#include "update/zip/zip_exceptions.h"

#include <cerrno>
#include <cstring>

CFileException FileExceptionFromErrno(int nErrno, const std::string& strFileName, const std::string& strWhat)
{
    // Values not listed below, 0 included, stay generic.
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
    // Raised for writing to a program that is running.
    case ETXTBSY:
    case EISDIR:
        cause = CFileException::accessDenied;
        break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        cause = CFileException::diskFull;
        break;
    default:
        break;
    }
    CFileException e(cause, strFileName, strWhat + ": " + strFileName + ": " + std::strerror(nErrno));
    e.m_nErrno = nErrno;
    return e;
}
