// patch.dat from a mirror: whatever the reader accepts, the writer writes back as a text that reads as the same
// list; and a list the writer makes from any valid entries reads back unchanged. A list the player's Windows-name
// check lets through names no Windows file twice, and no file where another needs a folder.

#include "fuzz_support.h"
#include "update/files/name_fold.h"
#include "update/files/program_files.h"
#include "update/lists/patch_list.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace
{

bool IsLineWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n';
}

std::string WriteList(const PatchList& list)
{
    std::string strText;
    for (const auto& [strPath, dwChecksum] : list)
    {
        AppendPatchLine(strText, dwChecksum, strPath);
    }
    return strText;
}

// Every path the reader keeps is one the writer can write: 1 to kMaxPatchPath bytes, no white space but
// spaces inside it, no NUL.
void CheckPaths(const PatchList& list)
{
    for (const auto& [strPath, dwChecksum] : list)
    {
        FUZZ_REQUIRE(!strPath.empty() && strPath.size() <= kMaxPatchPath);
        FUZZ_REQUIRE(strPath.front() != ' ' && strPath.back() != ' ');
        for (char c : strPath)
        {
            FUZZ_REQUIRE(c != '\0' && (c == ' ' || !IsLineWhiteSpace(c)));
        }
        FUZZ_REQUIRE(!WhyNotListable(strPath));
    }
}

// What WhyWindowsCannotInstall lets through, told again from the keys: every key is its own key (a key names the
// file it stands for), no two listed paths have one, and no key is the folder of another.
void CheckWindowsNames(const PatchList& list)
{
    // The lookup's way of comparing a name with a key agrees with comparing keys, for every name and its neighbour's.
    std::string_view previous;
    for (const auto& [strPath, dwChecksum] : list)
    {
        const std::string_view name = std::string_view(strPath).substr(strPath.find_last_of("\\/") + 1);
        FUZZ_REQUIRE(HasWindowsNameKey(name, WindowsNameKey(name)));
        FUZZ_REQUIRE(HasWindowsNameKey(name, WindowsNameKey(previous)) ==
                     (WindowsNameKey(name) == WindowsNameKey(previous)));
        FUZZ_REQUIRE(!IsOwnWindowsNameKey(name) || WindowsNameKey(name) == name);
        previous = name;
    }
    if (WhyWindowsCannotInstall(list))
    {
        return;
    }
    std::set<std::string> keys;
    for (const auto& [strPath, dwChecksum] : list)
    {
        const std::string strKey = WindowsPathKey(strPath);
        FUZZ_REQUIRE(WindowsPathKey(strKey) == strKey);
        FUZZ_REQUIRE(IsProgramOwnPath(strKey) == IsProgramOwnPath(strPath));
        if (!IsProgramOwnPath(strPath))
        {
            FUZZ_REQUIRE(!WhyWindowsCannotHold(strPath));
            FUZZ_REQUIRE(keys.insert(strKey).second);
        }
    }
    for (const std::string& strKey : keys)
    {
        for (std::size_t nSlash = strKey.find('\\'); nSlash != std::string::npos;
             nSlash = strKey.find('\\', nSlash + 1))
        {
            FUZZ_REQUIRE(keys.count(strKey.substr(0, nSlash)) == 0);
        }
    }
}

// Entries made from the input: a 4-byte checksum, then a path up to the next white space but a space, or NUL,
// cut to the longest path a line may carry, kept when the writer may list it.
PatchList EntriesFrom(std::string_view bytes)
{
    PatchList list;
    while (bytes.size() >= 5)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const uint32_t dwChecksum = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                    (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
        bytes.remove_prefix(4);
        std::size_t nEnd = 0;
        while (nEnd < bytes.size() && bytes[nEnd] != '\0' && (bytes[nEnd] == ' ' || !IsLineWhiteSpace(bytes[nEnd])))
        {
            ++nEnd;
        }
        const std::string_view path = bytes.substr(0, nEnd < kMaxPatchPath ? nEnd : kMaxPatchPath);
        if (!WhyNotListable(path))
        {
            list[std::string(path)] = dwChecksum;
        }
        bytes.remove_prefix(nEnd < bytes.size() ? nEnd + 1 : nEnd);
    }
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, std::size_t nSize)
{
    const std::string_view text(reinterpret_cast<const char*>(pData), nSize);

    PatchList list;
    ReadPatchList(text, list);
    CheckPaths(list);
    CheckWindowsNames(list);
    PatchList again;
    ReadPatchList(WriteList(list), again);
    FUZZ_REQUIRE(again == list);

    const PatchList written = EntriesFrom(text);
    PatchList read;
    ReadPatchList(WriteList(written), read);
    FUZZ_REQUIRE(read == written);
    return 0;
}
