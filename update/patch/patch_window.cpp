/*
 * Finds the smallest power of two, within fixed limits, that holds both sizes together.
 */
#include "update/patch/patch_window.h"

namespace
{

// zstd's smallest window.
constexpr int kMinWindowLog = 10;

} // namespace

std::optional<int> PatchWindowLog(uint64_t nReference, uint64_t nTarget)
{
    constexpr uint64_t nLimit = uint64_t{1} << kMaxPatchWindowLog;
    // Testing each size alone first keeps the sum from wrapping.
    if (nReference > nLimit || nTarget > nLimit || nReference + nTarget > nLimit)
    {
        return std::nullopt;
    }
    int nLog = kMinWindowLog;
    // Sizes of 3000 and 1096 make 4096 and give 12; one byte more gives 13.
    while ((uint64_t{1} << nLog) < nReference + nTarget)
    {
        ++nLog;
    }
    return nLog;
}
