/*
 * Checks free space against the turn's need plus a per-file map of holds, under one mutex so
 * concurrent admissions count each other.
 */
#include "update/disk_room.h"

#include <sys/statvfs.h>

uint64_t CDiskRoom::Free() const
{
    struct statvfs vfs
    {
    };
    if (::statvfs(m_folder.c_str(), &vfs) != 0)
    {
        // Zero makes AdmitAhead refuse, since the turn's share is never zero there.
        return 0;
    }
    return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

void CDiskRoom::SetTurnNeed(uint64_t nBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nTurnNeed = nBytes;
}

bool CDiskRoom::AdmitAhead(std::size_t nIndex, uint64_t nBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // With the turn's need unknown, a 5 MiB archive requires 10 + 16 = 26 MiB, plus other holds.
    uint64_t nNeeded = 2 * nBytes + (m_nTurnNeed != 0 ? m_nTurnNeed : kUnknownTurnNeed);
    for (const auto& [nOther, nHeld] : m_held)
    {
        if (nOther != nIndex)
        {
            nNeeded += nHeld;
        }
    }
    if (Free() < nNeeded)
    {
        return false;
    }
    m_held[nIndex] = 2 * nBytes;
    return true;
}

void CDiskRoom::Settle(std::size_t nIndex)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Does nothing when nothing is held, so DropLater can settle every later file.
    m_held.erase(nIndex);
}
