#include "update/disk_room.h"

#include "update/files/native_fs.h"

#include <algorithm>

uint64_t CDiskRoom::ReserveOf(const std::filesystem::path& folder)
{
    uint64_t nFree = 0;
    uint64_t nTotal = 0;
    if (!FreeDiskSpace(folder, nFree, &nTotal))
    {
        return kMinReserve;
    }
    return std::clamp<uint64_t>(nTotal / 100, kMinReserve, kMaxReserve);
}

uint64_t CDiskRoom::Free() const
{
    uint64_t nFree = 0;
    return FreeDiskSpace(m_folder, nFree) && nFree > m_nReserve ? nFree - m_nReserve : 0;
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
