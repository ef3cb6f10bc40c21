// A patch from a mirror, applied to the player's earlier version: whatever its bytes, the applier never makes
// more than it may, never reads the earlier version outside its bounds, reports every byte it writes, gives a
// reason for every failure, and ends the same with the earlier version in memory as read from its file.

#include "fuzz_support.h"
#include "update/files/native_file.h"
#include "update/patch/patch_applier.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace
{

// The earlier version the seeds were made from (tests/fuzz/make_corpus.sh): the numbers 1 to 20000, a line each.
const std::string& Reference()
{
    static const std::string strReference = []
    {
        std::string s;
        for (int i = 1; i <= 20000; ++i)
        {
            s += std::to_string(i) + "\n";
        }
        return s;
    }();
    return strReference;
}

constexpr uint64_t kMaxSize = 1 << 20;

struct COutcome
{
    bool bOk = false;
    uint64_t nWritten = 0;
};

COutcome Apply(std::string_view patch, const CNativeFile* pReferenceFile)
{
    CNativeFile out;
    FUZZ_REQUIRE(out.Open("/dev/null", kOpenWrite));
    uint64_t nSeen = 0;
    const auto onData = [&](const unsigned char*, std::size_t nSize) { nSeen += nSize; };
    CPatchApplier applier = pReferenceFile != nullptr
                                ? CPatchApplier(*pReferenceFile, Reference().size(), out, kMaxSize, onData)
                                : CPatchApplier(Reference(), out, kMaxSize, onData);
    bool bOk = true;
    for (std::size_t i = 0; bOk && i < patch.size(); i += 4093)
    {
        bOk = applier.Feed(patch.data() + i, std::min<std::size_t>(4093, patch.size() - i));
    }
    bOk = bOk && applier.Finish();
    FUZZ_REQUIRE(applier.Written() <= kMaxSize);
    FUZZ_REQUIRE(nSeen == applier.Written());
    FUZZ_REQUIRE(bOk || !applier.Why().empty());
    return {bOk, applier.Written()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, std::size_t nSize)
{
    static const std::filesystem::path referencePath = []
    {
        const std::filesystem::path path = ScratchFolder() / "earlier";
        WriteWholeFile(path, Reference());
        return path;
    }();
    const std::string_view patch(reinterpret_cast<const char*>(pData), nSize);
    CNativeFile reference;
    FUZZ_REQUIRE(reference.Open(referencePath, kOpenRead));
    const COutcome fromMemory = Apply(patch, nullptr);
    const COutcome fromFile = Apply(patch, &reference);
    FUZZ_REQUIRE(fromMemory.bOk == fromFile.bOk && fromMemory.nWritten == fromFile.nWritten);
    return 0;
}
