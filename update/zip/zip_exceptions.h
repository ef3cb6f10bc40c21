#pragma once

#include <stdexcept>
#include <string>

// A file system failure of the archive layer: the file could not be opened, created, written or replaced.
class CFileException : public std::runtime_error
{
public:
    enum Cause
    {
        none = 0,
        generic,
        fileNotFound,
        accessDenied,
        diskFull,
        endOfFile,
    };

    CFileException(Cause cause, std::string strFileName, const std::string& strWhat)
        : std::runtime_error(strWhat), m_cause(cause), m_strFileName(std::move(strFileName))
    {
    }

    Cause m_cause;
    std::string m_strFileName;
    int m_nErrno = 0; // the system's reason, when it gave one
};

// An archive failure: not an archive, damaged data, a CRC mismatch, an unsupported method, an unsafe name,
// an aborted action.
class CZipException : public std::runtime_error
{
public:
    enum Cause
    {
        generic = 0,
        badZipFile,
        badCrc,
        noCallback,
        aborted,
        abortedAction,
        tooLongData,
        unsupportedMethod,
        encrypted,
        badName,
        zlibError,
    };

    CZipException(Cause cause, std::string strFileName, const std::string& strWhat)
        : std::runtime_error(strWhat), m_iCause(cause), m_szFileName(std::move(strFileName))
    {
    }

    Cause m_iCause;
    std::string m_szFileName;
};

// A CFileException whose cause follows errno (missing, access denied, disk full, other).
CFileException FileExceptionFromErrno(int nErrno, const std::string& strFileName, const std::string& strWhat);
