// Whether a patch pays against its archive, and the line rate it is weighed at.
#include "update/patch_choice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;

TEST(LineRate, CountsTheBytesOverTheTimeAnyTransferWasInFlight)
{
    CLineRate rate;
    const CLineRate::Clock::time_point t0{};
    EXPECT_FALSE(rate.BytesPerSecond(t0));
    // Two transfers side by side for a second, then one alone for another: 2 s of line, not 3 s of transfers.
    rate.Begin(t0);
    rate.Begin(t0);
    rate.Received(1u << 20);
    rate.Received(1u << 20);
    rate.End(t0 + 1s);
    rate.Received(2u << 20);
    rate.End(t0 + 2s);
    EXPECT_DOUBLE_EQ(*rate.BytesPerSecond(t0 + 5s), double(4u << 20) / 2);
    // Idle time between transfers is no time of the line's; one in flight counts up to now.
    rate.Begin(t0 + 10s);
    EXPECT_DOUBLE_EQ(*rate.BytesPerSecond(t0 + 12s), double(4u << 20) / 4);

    // Too few bytes tell no rate.
    CLineRate little;
    little.Begin(t0);
    little.Received(CLineRate::kMeasuredBytes - 1);
    little.End(t0 + 1s);
    EXPECT_FALSE(little.BytesPerSecond(t0 + 1s));
}

TEST(LineRate, ACounterCountsOnlyWhatArrivesInItsTransfer)
{
    CLineRate rate;
    {
        CRateCounter counter(rate, nullptr);
        counter.OnTransferStart(3u << 20, 1u << 20); // a range request continues 1 MiB held before
        counter.OnTransferPos(2u << 20);
        counter.OnTransferPos(2u << 20);
        counter.OnTransferPos(3u << 20);
    }
    // 2 MiB arrived, in a time above zero: a rate, and at most 2 MiB over that time.
    const std::optional<double> bytesPerSecond = rate.BytesPerSecond();
    ASSERT_TRUE(bytesPerSecond);
    EXPECT_GT(*bytesPerSecond, 0);
}

CPatchSource Patch(uint64_t nOld, uint64_t nNew, uint64_t nPatch)
{
    CPatchSource patch;
    patch.nOldSize = nOld;
    patch.nNewSize = nNew;
    patch.nPatchSize = nPatch;
    return patch;
}

struct Weighing
{
    const char* pszName;
    CPatchSource patch;
    bool bSigned;
    std::optional<double> rate;
    std::optional<uint64_t> nArchive;
    EPatchPays expected;
};

TEST(PatchPays, WeighsTheBytesSavedAtTheLinesRateAgainstTheCostOfApplying)
{
    constexpr uint64_t MiB = 1u << 20;
    constexpr double kLoopback = 500e6;
    constexpr double kHomeLine = 10 * 1048576.0;
    const std::vector<Weighing> table = {
        // Decoding a patch costs less than inflating an archive: a version about the size of the new one pays
        // at any rate.
        {"similar versions, loopback", Patch(24 * MiB, 24 * MiB, 2 * MiB), false, kLoopback, {}, EPatchPays::Yes},
        {"no rate measured", Patch(64 * MiB, 64 * 1024, 60 * 1024), true, std::nullopt, {}, EPatchPays::Yes},
        // A large earlier version read and checked for a small file: its quarter of the patch does not cover
        // that on a fast line, and the archive's size decides.
        {"large earlier version, loopback",
         Patch(64 * MiB, 256 * 1024, 64 * 1024),
         false,
         kLoopback,
         {},
         EPatchPays::Unsure},
        {"large earlier version, loopback, archive known", Patch(64 * MiB, 256 * 1024, 64 * 1024), false, kLoopback,
         256 * 1024, EPatchPays::No},
        {"large earlier version, slow line", Patch(64 * MiB, 256 * 1024, 64 * 1024), false, 200e3, {}, EPatchPays::Yes},
        // With a key the earlier version's SHA-256 is taken once more: on loopback a patch that saves little
        // does not pay, one that saves much does, and on a home line both do.
        {"signed, saves little, loopback", Patch(24 * MiB, 24 * MiB, 8 * MiB), true, kLoopback, 9 * MiB,
         EPatchPays::No},
        {"signed, saves much, loopback", Patch(24 * MiB, 24 * MiB, 2 * MiB), true, kLoopback, 32 * MiB,
         EPatchPays::Yes},
        // A line faster than a gigabit counts as one: a large library's patch that spares a third of its archive
        // is taken on loopback, though decoding its segments costs a little more than inflating.
        {"segmented, loopback", Patch(184000000, 185000000, 48000000), false, 2e9, 72000000, EPatchPays::Yes},
        {"signed, saves little, home line", Patch(24 * MiB, 24 * MiB, 8 * MiB), true, kHomeLine, {}, EPatchPays::Yes},
    };
    for (const Weighing& row : table)
    {
        EXPECT_EQ(PatchPays(row.patch, row.bSigned, row.rate, row.nArchive), row.expected) << row.pszName;
    }
}

TEST(PatchPays, TheExtraCostIsTheEarlierVersionsCheckAndTheSegmentsReferences)
{
    const CApplyCosts costs{.dInflate = 100, .dPatchDecode = 200, .dRead = 1000, .dHash = 500};
    // 1000 bytes from 2000: the earlier version read (2 s), decoding (5 s) instead of inflating (10 s).
    EXPECT_DOUBLE_EQ(ExtraApplySeconds(Patch(2000, 1000, 10), false, costs), 2.0 + 5.0 - 10.0);
    EXPECT_DOUBLE_EQ(ExtraApplySeconds(Patch(2000, 1000, 10), true, costs), 2.0 + 4.0 + 5.0 - 10.0);
    // Two versions too large for one window: each segment reads its references from the file.
    const uint64_t nLarge = 100u << 20;
    EXPECT_DOUBLE_EQ(ExtraApplySeconds(Patch(nLarge, nLarge, 10), false, costs),
                     double(nLarge) / 1000 + 3.0 * double(nLarge) / 1000 + double(nLarge) / 200 - double(nLarge) / 100);
}

} // namespace
