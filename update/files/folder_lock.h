#pragma once

#include "update/files/native_file.h"
#include "update/files/program_files.h"

#include <filesystem>
#include <string>

// One run per folder: a lock held while the object lives (LockFolder: on POSIX an advisory lock on the folder
// itself, so nothing of the lock is ever published; on Windows a lock file that goes with its last holder). The
// system drops it when the process ends, however it ends, so a killed run leaves nothing that blocks the next
// one. It is not inherited by programs the run starts. Used by one thread.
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
    bool IsHeld() const { return m_holder.IsOpen(); }

private:
    CNativeFile m_holder;
};
