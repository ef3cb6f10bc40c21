/*
 * Keeps the last accepted release number as decimal text in a small file in the current folder.
 */
#include "update/sign/accepted_release.h"

#include "update/files/program_files.h"
#include "update/files/small_file.h"

#include <charconv>
#include <string>

namespace
{

std::string RecordPath()
{
    return std::string(".\\") + kAcceptedReleaseFileName;
}

} // namespace

uint64_t ReadAcceptedRelease()
{
    const std::string strText = ReadSmallFile(RecordPath()).value_or(std::string());
    uint64_t nNumber = 0;
    const auto [pEnd, ec] = std::from_chars(strText.data(), strText.data() + strText.size(), nNumber);
    // Parsing stops at the written line end, so "42\n" gives 42; empty, non-numeric or overflowing
    // text gives 0.
    return ec == std::errc() && pEnd != strText.data() ? nNumber : 0;
}

bool WriteAcceptedRelease(uint64_t nNumber)
{
    return WriteSmallFileAtomically(RecordPath(), std::to_string(nNumber) + "\n");
}
