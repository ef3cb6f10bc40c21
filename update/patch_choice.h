#pragma once

#include "update/lists/patch_index.h"
#include "update/net/http_transfer.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

// The rate of the player's line as the run's transfers measure it: the bytes they received over the time at least
// one of them was in flight, so that transfers side by side on one line count as the line, not as one each.
// Any thread.
class CLineRate
{
public:
    using Clock = std::chrono::steady_clock;
    // A rate only once this much arrived: the update information alone is too little to tell a line by.
    static constexpr uint64_t kMeasuredBytes = 512u << 10;

    void Begin(Clock::time_point at = Clock::now());
    void Received(uint64_t nBytes);
    void End(Clock::time_point at = Clock::now());
    // Bytes per second; nothing before kMeasuredBytes arrived.
    std::optional<double> BytesPerSecond(Clock::time_point at = Clock::now()) const;

private:
    mutable std::mutex m_mutex;
    unsigned m_nInFlight = 0;
    Clock::time_point m_busySince{};
    Clock::duration m_busy{};
    uint64_t m_nBytes = 0;
};

// Counts a transfer's bytes into a line rate and hands its progress on to pNext (null: nowhere), from its
// construction, when the transfer begins, to its end.
class CRateCounter : public CTransferProgress
{
public:
    CRateCounter(CLineRate& rate, CTransferProgress* pNext) : m_rate(rate), m_pNext(pNext) { m_rate.Begin(); }
    ~CRateCounter() override { m_rate.End(); }
    CRateCounter(const CRateCounter&) = delete;
    CRateCounter& operator=(const CRateCounter&) = delete;
    void OnTransferStart(uint64_t nLength, uint64_t nHeld) override;
    void OnTransferPos(uint64_t nHeld) override;

private:
    CLineRate& m_rate;
    CTransferProgress* m_pNext;
    uint64_t m_nHeld = 0;
};

// What the player's processor does per second, measured on this program's own steps (a 24 MB library, its
// 8.3 MB archive and its 2.1 MB patch, from the page cache, on the development machine).
struct CApplyCosts
{
    double dInflate = 360e6;     // an archive unpacked: bytes of the file per second
    double dPatchDecode = 480e6; // a patch applied with its earlier version as reference: bytes of the file
    double dRead = 4.8e9;        // a local file read and summed to its checksum
    double dHash = 450e6;        // and its SHA-256 taken, with a release key
};

// The seconds a patch costs the player's processor beyond unpacking its archive (less than 0: it costs less):
// the earlier version is read and checked once more before it is used (with a key its SHA-256 too), a segmented
// patch reads up to three times its file's size of references, and decoding the patch takes the place of
// inflating the archive. Writing the file and checking it cost the same either way.
double ExtraApplySeconds(const CPatchSource& patch, bool bSigned, const CApplyCosts& costs = {});

// The fastest a line counts as: bytes cost the mirror what they cost, whatever the player's line, and above this a
// player gains milliseconds on a file of megabytes while the mirror sends them.
constexpr double kFastestLineBytesPerSecond = 125e6; // 1 Gbit/s

// Whether fetching and applying the patch takes no longer than fetching and unpacking the archive on a line of
// bytesPerSecond (at most kFastestLineBytesPerSecond): the bytes it saves, at the line's rate, against what applying
// it costs beyond unpacking. The
// archive's size is not in the patch index; the pack run keeps a patch only at most 4/5 of its archive, so a
// patch saves at least a quarter of its own size. Unsure when that bound does not decide and nArchiveSize is not
// given: the mirror is asked for the archive's size then. Without a measured rate, or without the archive's size
// from the mirror, the bytes decide, and the patch is taken.
enum class EPatchPays
{
    Yes,
    No,
    Unsure,
};
EPatchPays PatchPays(const CPatchSource& patch, bool bSigned, std::optional<double> bytesPerSecond,
                     std::optional<uint64_t> nArchiveSize = std::nullopt, const CApplyCosts& costs = {});
