#include "app/folder_guard.h"

#include "update/files/folder_lock.h"

std::optional<std::string> LockCurrentFolder()
{
    CFolderLock& lock = ProcessFolderLock();
    if (lock.IsHeld())
    {
        return std::nullopt;
    }
    std::string strError;
    switch (lock.Acquire(".", strError))
    {
    case CFolderLock::EResult::Locked:
        return std::nullopt;
    case CFolderLock::EResult::Busy:
        return std::string(kAlreadyRunningText);
    case CFolderLock::EResult::Failed:
        break;
    }
    return strError;
}
