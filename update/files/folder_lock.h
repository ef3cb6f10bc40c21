#pragma once

#include "update/files/native_file.h"
#include "update/files/native_fs.h"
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

    // The held lock's handle, for a program the run starts to take it over (FolderLockHandle); -1 when none is
    // held.
    intptr_t Handle() const { return IsHeld() ? FolderLockHandle(m_holder) : -1; }
    // Takes over the lock of folder that the program which started this one handed it (the inherited nHandle).
    // False, with the reason in strError, when nHandle is no lock of folder.
    bool Adopt(const std::filesystem::path& folder, intptr_t nHandle, std::string& strError);

private:
    CNativeFile m_holder;
};

// The lock this process holds on the folder it runs in, for the rest of its life (the shell takes it at the start).
CFolderLock& ProcessFolderLock();
