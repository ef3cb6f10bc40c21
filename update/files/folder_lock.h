#pragma once

#include "update/files/posix_io.h"

#include <filesystem>
#include <string>

// The file a run locks in its folder. It stays there (removing it would let a second run lock a new file
// while the first still holds the old one) and is never published.
constexpr const char* kFolderLockName = ".zentorupdate.lock";

// One run per folder: an advisory lock (flock) on kFolderLockName, held while the object lives. The system
// drops it when the process ends, however it ends, so a killed run leaves nothing that blocks the next one.
// The descriptor is not inherited by programs the run starts. Used by one thread.
class CFolderLock
{
public:
    enum class EResult
    {
        Locked, // this object holds the lock
        Busy,   // another process holds it
        Failed, // the lock file cannot be opened or locked; strError says why
    };

    CFolderLock() = default;
    CFolderLock(const CFolderLock&) = delete;
    CFolderLock& operator=(const CFolderLock&) = delete;

    // Takes the lock of folder without waiting. When this object already holds a lock it is given up first.
    EResult Acquire(const std::filesystem::path& folder, std::string& strError);
    bool IsHeld() const { return m_fd.IsValid(); }

private:
    CUniqueFd m_fd;
};
