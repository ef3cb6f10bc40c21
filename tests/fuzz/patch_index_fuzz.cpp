// The patch index from a mirror: what the reader accepts is exactly the text the writer makes of it (one spelling
// for every index), its paths are ones a manifest lists and the program never installs over, and no file has two
// patches from one version or more than the index allows.

#include "fuzz_support.h"
#include "update/files/program_files.h"
#include "update/lists/patch_index.h"
#include "update/lists/patch_list.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, std::size_t nSize)
{
    const std::string_view text(reinterpret_cast<const char*>(pData), nSize);
    std::string strWhy;
    const std::optional<PatchIndex> index = ReadPatchIndex(text, strWhy);
    if (!index)
    {
        FUZZ_REQUIRE(!strWhy.empty());
        return 0;
    }
    FUZZ_REQUIRE(WritePatchIndex(*index) == text);
    for (const auto& [strPath, sources] : *index)
    {
        FUZZ_REQUIRE(!WhyNotListable(strPath) && !IsProgramOwnPath(strPath));
        FUZZ_REQUIRE(!sources.empty() && sources.size() <= kMaxPatchSources);
        std::set<uint32_t> from;
        for (const CPatchSource& source : sources)
        {
            FUZZ_REQUIRE(from.insert(source.dwOldChecksum).second);
            FUZZ_REQUIRE(source.strOldSha256.empty() || source.strOldSha256.size() == 64);
        }
    }
    return 0;
}
