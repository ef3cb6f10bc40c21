/*
 * Measures the line's speed from running transfers and weighs a patch's smaller download against
 * its extra processing. CRateCounter passes the growth of its transfer's held bytes to a shared
 * CLineRate, which divides the sum by the time at least one transfer was in flight. PatchPays caps
 * such a rate and compares the seconds saved with ExtraApplySeconds.
 */
#include "update/patch_choice.h"

#include "update/patch/patch_window.h"

#include <algorithm>
#include <chrono>

void CLineRate::Begin(Clock::time_point at)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Overlapping transfers share one busy period: 0 to 10 s and 5 to 15 s count as 15 s, not 20.
    if (m_nInFlight++ == 0)
    {
        m_busySince = at;
    }
}

void CLineRate::Received(uint64_t nBytes)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_nBytes += nBytes;
}

void CLineRate::End(Clock::time_point at)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The zero test keeps a surplus End from wrapping the unsigned count.
    if (m_nInFlight != 0 && --m_nInFlight == 0 && at > m_busySince)
    {
        m_busy += at - m_busySince;
    }
}

std::optional<double> CLineRate::BytesPerSecond(Clock::time_point at) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Clock::duration busy = m_busy;
    // The open period goes into the local copy only, since End adds it to m_busy later.
    if (m_nInFlight != 0 && at > m_busySince)
    {
        busy += at - m_busySince;
    }
    const double dSeconds = std::chrono::duration<double>(busy).count();
    if (m_nBytes < kMeasuredBytes || dSeconds <= 0)
    {
        return std::nullopt;
    }
    return static_cast<double>(m_nBytes) / dSeconds;
}

void CRateCounter::OnTransferStart(uint64_t nLength, uint64_t nHeld)
{
    m_nHeld = nHeld; // held before this transfer: not received on the line now
    if (m_pNext != nullptr)
    {
        m_pNext->OnTransferStart(nLength, nHeld);
    }
}

void CRateCounter::OnTransferPos(uint64_t nHeld)
{
    // A repeated or lower position counts nothing, and the unsigned difference cannot wrap.
    if (nHeld > m_nHeld)
    {
        m_rate.Received(nHeld - m_nHeld);
        m_nHeld = nHeld;
    }
    if (m_pNext != nullptr)
    {
        m_pNext->OnTransferPos(nHeld);
    }
}

double ExtraApplySeconds(const CPatchSource& patch, bool bSigned, const CApplyCosts& costs)
{
    const auto nOld = static_cast<double>(patch.nOldSize);
    const auto nNew = static_cast<double>(patch.nNewSize);
    double dSeconds = nOld / costs.dRead + (bSigned ? nOld / costs.dHash : 0);
    if (!PatchWindowLog(patch.nOldSize, patch.nNewSize))
    {
        dSeconds += 3 * nNew / costs.dRead; // segmented: each segment's references read from the file
    }
    // For 24 MB old and new in one window, signed: 0.005 + 0.053 + 0.050 - 0.067, about 0.042 s;
    // unsigned it is below 0.
    return dSeconds + nNew / costs.dPatchDecode - nNew / costs.dInflate;
}

EPatchPays PatchPays(const CPatchSource& patch, bool bSigned, std::optional<double> bytesPerSecond,
                     std::optional<uint64_t> nArchiveSize, const CApplyCosts& costs)
{
    const double dExtra = ExtraApplySeconds(patch, bSigned, costs);
    if (dExtra <= 0 || !bytesPerSecond || *bytesPerSecond <= 0)
    {
        return EPatchPays::Yes;
    }
    const double dRate = std::min(*bytesPerSecond, kFastestLineBytesPerSecond);
    const auto nPatch = static_cast<double>(patch.nPatchSize);
    if (nArchiveSize)
    {
        // Taken in double, so an archive smaller than the patch gives a negative saving and No.
        const double dSaved = static_cast<double>(*nArchiveSize) - nPatch;
        return dSaved / dRate >= dExtra ? EPatchPays::Yes : EPatchPays::No;
    }
    // A 2 MB patch at 10 MB/s saves at least 0.05 s.
    return nPatch / 4 / dRate >= dExtra ? EPatchPays::Yes : EPatchPays::Unsure;
}
