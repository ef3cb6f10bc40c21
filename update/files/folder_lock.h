#pragma once

#include "update/files/posix_io.h"
#include "update/files/program_files.h"

#include <filesystem>
#include <string>

// One run per folder: an advisory lock (flock) on the folder itself, held while the object lives. No file is
// made for it, so nothing of the lock is ever published. The system drops it when the process ends, however it
// ends, so a killed run leaves nothing that blocks the next one. The descriptor is not inherited by programs the
// run starts. Used by one thread.
class CFolderLock
{
public:
    enum class EResult
    {
        Locked, // this object holds the lock
        Busy,   // another process holds it
        Failed, // the folder cannot be opened or locked; strError says why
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
