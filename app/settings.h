#pragma once

#include "update/sign/release_key.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class CCommandLine;

// How many archives an update fetches at once by default, and at most.
constexpr int kDefaultConnections = 8;
constexpr int kMaxConnections = 16;
// The highest bandwidth limit that can be set, in KiB/s (1 GiB/s).
constexpr uint64_t kMaxRateKiB = 1u << 20;

// The program's settings: build-time defaults, then updater.ini in the install folder, then switches.
struct CSettings
{
    std::string strUpdateServer; // host[:port][/prefix] of the server with mirror.dat and the news page
    std::string strVoteHost;     // host of the vote page
    std::string strVoteId;       // value of the vote page's id key
    std::string strReleaseKey;   // the publisher's public key, 64 hex digits; empty: releases are not verified
    int nConnections = kDefaultConnections; // archives fetched at once during an update
    unsigned nPackThreads = 0;              // archives the pack run writes at once, 1 to 64; 0: one per core
    uint64_t nMaxRateKiB = 0;               // the update's bandwidth limit in KiB/s, all connections together; 0: none
    bool bFullVerify = false; // every file read and checksummed, the install index rebuilt (verify=full, -verify)
};

// What keeps a value from going verbatim into an address (a host[:port][/folder], a query value).
enum class EAddressProblem
{
    None,
    Empty,
    WhiteSpaceOrControl,
    Scheme,   // "://": hosts are given without one
    BareIpv6, // an IPv6 address without its brackets: its colons would read as a port ("[::1]:28101" it is)
};
EAddressProblem CheckAddressPart(std::string_view strValue);
// CheckAddressPart for a value that names a host (host[:port][/folder]): its host goes into a URL as it stands.
EAddressProblem CheckHostAddress(std::string_view strValue);
// How an IPv6 address is given instead, for the error: which colon starts a port only the brackets can tell.
constexpr const char* kBracketedForm = "[address][:port][/folder], as [::1]:28101/x";

// Reads the settings. strError receives a line for a setting that is present but unusable (an unreadable
// updater.ini, an empty host); the result is then not to be used.
bool LoadSettings(const std::string& strIniPath, const CCommandLine& cmdLine, CSettings& settings,
                  std::string& strError);

// The release key of the settings, nothing when none is set (LoadSettings has checked its form).
std::optional<CReleasePublicKey> ReleaseKeyOf(const CSettings& settings);

// "http://<vote host>/kelvorn/vote.php?id=<id>"
std::string VoteUrl(const CSettings& settings);
// "http://<update server>/varnholt/updates/news/news.html"
std::string NewsUrl(const CSettings& settings);
