#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>

// The disk space of an update run's install folder, shared between the file whose turn it is and the archives
// fetched ahead for later files: a transfer ahead may only begin when the disk keeps room for the turn's file
// beside it, so fetching ahead never takes the space the run needs first. Any thread.
class CDiskRoom
{
public:
    explicit CDiskRoom(std::filesystem::path folder) : m_folder(std::move(folder)), m_nReserve(ReserveOf(m_folder)) {}

    // What a file whose size is not known yet is assumed to need while it has its turn.
    static constexpr uint64_t kUnknownTurnNeed = 16ull << 20;

    // What the run leaves free on the disk of folder, so that it never fills it: a hundredth of the disk, at least
    // 1 MiB and at most 100 MiB (1 MiB when the disk's size cannot be told).
    static uint64_t ReserveOf(const std::filesystem::path& folder);
    static constexpr uint64_t kMinReserve = 1ull << 20;
    static constexpr uint64_t kMaxReserve = 100ull << 20;
    uint64_t Reserve() const { return m_nReserve; }

    // The bytes free for the run now (for an unprivileged user), the reserve aside; 0 when the folder cannot be
    // looked at.
    uint64_t Free() const;

    // The file whose turn it is needs nBytes more (its archive and its unpacked file): 0 when not known.
    void SetTurnNeed(uint64_t nBytes);

    // Whether a transfer ahead for file nIndex may write nBytes into a local archive: the disk must keep room for
    // the archive, for the file it unpacks to (about as large again), for the turn's file and for every other
    // transfer ahead admitted and not yet settled. When it may, the room is held for it until Settle(nIndex).
    bool AdmitAhead(std::size_t nIndex, uint64_t nBytes);
    // File nIndex's transfer ahead has ended, or its turn has come: what was held for it is given back.
    void Settle(std::size_t nIndex);

private:
    std::filesystem::path m_folder;
    uint64_t m_nReserve;
    mutable std::mutex m_mutex;
    uint64_t m_nTurnNeed = 0;
    std::map<std::size_t, uint64_t> m_held;
};
