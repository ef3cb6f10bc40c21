#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// The mirror hosts in selector order: entry i is the host of combo box item i.
using MirrorList = std::vector<std::string>;

// The host of item nIndex, or nothing when the index is out of range or the host is empty.
std::optional<std::string> MirrorAt(const MirrorList& mirrors, int nIndex);

// The hosts of every other item in list order: empty hosts, item nSelection and repeats of its host or of an
// earlier one left out.
MirrorList OtherMirrors(const MirrorList& mirrors, int nSelection);

// One mirror.dat parsed: hosts and their descriptions, index for index.
struct MirrorFile
{
    MirrorList hosts;
    std::vector<std::string> descriptions;
};

// Longest host or description kept; longer text is cut.
constexpr std::size_t kMirrorFieldMax = 63;

// The largest mirror.dat the program reads: 1,024 lines of a host and a description at their longest kept
// length, with room for the longer text that is cut (256 bytes a line). A longer one is refused at its head,
// before any of it is read, and the list counts as not fetched.
constexpr uint64_t kMaxMirrorListBytes = 1024 * 256;

// Parses the text of mirror.dat.
MirrorFile ParseMirrorList(std::string_view text);

// The address of mirror.dat on the update server.
std::string MirrorListUrl(const std::string& strUpdateServer);

// Fetches mirror.dat from the update server without progress and parses it. bFetched tells whether the
// text was non-empty: only then is item 0 selected.
struct MirrorListResult
{
    MirrorFile file;
    bool bFetched = false;
};
// The update server gets this long to accept the connection: the window waits for the list before it shows.
constexpr long kMirrorListConnectTimeoutMs = 5000;
// Any thread. A stop request on stop ends the fetch (as a failure) within a second.
MirrorListResult LoadMirrorList(const std::string& strUpdateServer, std::stop_token stop = {});
