/*
 * Fills a CSettings in layers and derives the release key and two page addresses from it.
 * LoadSettings writes the build-time defaults, lets the ini file overwrite them through the
 * kIniKeys table, then applies the switches, and last checks the four text settings whatever layer
 * they came from. The layers write straight into the caller's object, so a failed load leaves it
 * partly filled, with the reason in strError. File and switches share the same check and parse
 * helpers, which take the setting's name only for their messages.
 */
#include "app/settings.h"

#include "app/command_line.h"
#include "build_settings.h"
#include "publish/pack_worker.h"
#include "update/files/native_fs.h"
#include "update/files/small_file.h"
#include "update/files/text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace fs = std::filesystem;

EAddressProblem CheckAddressPart(std::string_view strValue)
{
    if (strValue.empty())
    {
        return EAddressProblem::Empty;
    }
    for (char c : strValue)
    {
        // Where char is signed, a byte from 0x80 up is negative and would pass as <= ' '; the cast
        // keeps UTF-8 text from being refused as control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7F)
        {
            return EAddressProblem::WhiteSpaceOrControl;
        }
    }
    return strValue.find("://") != std::string_view::npos ? EAddressProblem::Scheme : EAddressProblem::None;
}

EAddressProblem CheckHostAddress(std::string_view strValue)
{
    const EAddressProblem eProblem = CheckAddressPart(strValue);
    if (eProblem != EAddressProblem::None)
    {
        return eProblem;
    }
    // Without a slash, find gives npos and substr takes the whole value. Colons in the folder do
    // not count: "host/a:b:c" has the host "host".
    const std::string_view host = strValue.substr(0, strValue.find('/'));
    const std::size_t nColons = static_cast<std::size_t>(std::count(host.begin(), host.end(), ':'));
    // One colon can only start a port, as in "host:81". "::1" has two and is refused, while
    // "[::1]:28101" opens with a bracket and so is not judged by its colons.
    return !host.starts_with('[') && nColons > 1 ? EAddressProblem::BareIpv6 : EAddressProblem::None;
}

namespace
{

// bHost: the value names a host (CheckHostAddress), not a piece of a query.
bool CheckValue(const std::string& strName, const std::string& strValue, std::string& strError, bool bHost = true)
{
    // The cases that break have set strError and end in the false below; None leaves strError
    // untouched. BareIpv6 can come only from the host check.
    switch (bHost ? CheckHostAddress(strValue) : CheckAddressPart(strValue))
    {
    case EAddressProblem::None:
        return true;
    case EAddressProblem::Empty:
        strError = strName + " is empty";
        break;
    case EAddressProblem::WhiteSpaceOrControl:
        strError = strName + " \"" + strValue + "\" contains white space or control characters";
        break;
    case EAddressProblem::Scheme:
        strError = strName + " \"" + strValue + "\" must be given without a scheme";
        break;
    case EAddressProblem::BareIpv6:
        strError =
            strName + " \"" + strValue + "\" is an IPv6 address without brackets (give it as " + kBracketedForm + ")";
        break;
    }
    return false;
}

// An empty key (none) or 64 hex digits.
bool CheckReleaseKey(const std::string& strName, const std::string& strValue, std::string& strError)
{
    CReleasePublicKey key;
    // The parsed key is dropped here: the setting stays text, and ReleaseKeyOf parses it again
    // when it is needed.
    if (strValue.empty() || (strValue.size() == 64 && ParsePublicKey(strValue, key)))
    {
        return true;
    }
    strError = strName + " \"" + strValue + "\" is not 64 hex digits";
    return false;
}

// A connection count: a whole number from 1 to kMaxConnections.
bool ParseConnections(const std::string& strName, const std::string& strValue, int& nConnections, std::string& strError)
{
    int nValue = 0;
    const char* pEnd = strValue.data() + strValue.size();
    const auto [pStop, ec] = std::from_chars(strValue.data(), pEnd, nValue);
    // from_chars skips no leading space and takes no plus sign. "8x" parses as 8 but stops short
    // of pEnd, an empty value and an overflow set ec, and "-3" parses but falls below 1. The
    // caller's count is written only after all of these tests.
    if (ec != std::errc() || pStop != pEnd || nValue < 1 || nValue > kMaxConnections)
    {
        strError = strName + " \"" + strValue + "\" is not a number from 1 to " + std::to_string(kMaxConnections);
        return false;
    }
    nConnections = nValue;
    return true;
}

// A bandwidth limit in KiB/s: a whole number from 0 (none) to kMaxRateKiB.
bool ParseMaxRate(const std::string& strName, const std::string& strValue, uint64_t& nRateKiB, std::string& strError)
{
    // For an unsigned type from_chars takes no minus sign, so "-1" is an error instead of wrapping
    // to a huge rate.
    uint64_t nValue = 0;
    const char* pEnd = strValue.data() + strValue.size();
    const auto [pStop, ec] = std::from_chars(strValue.data(), pEnd, nValue);
    if (ec != std::errc() || pStop != pEnd || nValue > kMaxRateKiB)
    {
        strError = strName + " \"" + strValue + "\" is not a number of KiB/s from 0 (no limit) to " +
                   std::to_string(kMaxRateKiB);
        return false;
    }
    nRateKiB = nValue;
    return true;
}

// A whole number: 0 (one per core), or a count kept to 1..CPackWorker::kMaxThreads.
bool ParsePackThreads(const std::string& strName, const std::string& strValue, unsigned& nThreads,
                      std::string& strError)
{
    uint64_t nValue = 0;
    const char* pEnd = strValue.data() + strValue.size();
    const auto [pStop, ec] = std::from_chars(strValue.data(), pEnd, nValue);
    // Out of range is let through here, unlike in the other two parsers: a count that is too large
    // is lowered, not refused. from_chars still stops after the last digit then, so the pEnd test
    // catches trailing text in this case too.
    if (strValue.empty() || pStop != pEnd || (ec != std::errc() && ec != std::errc::result_out_of_range))
    {
        strError = strName + " \"" + strValue + "\" is not a whole number";
        return false;
    }
    // On overflow nValue keeps its 0, which would mean one per core, so the maximum is named
    // outright: twenty nines give kMaxThreads. The minimum is taken in 64 bits before the cast, or
    // 4294967297 would narrow to 1.
    nThreads = ec == std::errc() ? static_cast<unsigned>(std::min<uint64_t>(nValue, CPackWorker::kMaxThreads))
                                 : CPackWorker::kMaxThreads;
    return true;
}

// How an update tells which files are current: "full" reads every file, "index" (the default) trusts the install
// index for the files that have not changed since it recorded them.
bool ReadVerify(const std::string& strName, const std::string& strValue, CSettings& settings, std::string& strError)
{
    const std::string strMode = LowerAscii(strValue);
    if (strMode != "full" && strMode != "index")
    {
        strError = strName + " \"" + strValue + "\" is neither full (read every file) nor index (the default)";
        return false;
    }
    // Assigned for both modes, so a later verify=index line undoes an earlier verify=full.
    settings.bFullVerify = strMode == "full";
    return true;
}

// A key of updater.ini: its name and how its value goes into the settings. A reader checks the value first and
// leaves the settings as they were when it is unusable, with the reason in strError.
struct CIniKey
{
    // Must be lower case: ReadIniLine lowers the key it read before comparing.
    const char* pszName;
    bool (*read)(const std::string& strName, const std::string& strValue, CSettings& settings, std::string& strError);
};

// The member to fill is a template argument, so each address setting gets a plain function of the
// type CIniKey::read needs.
template <std::string CSettings::*pAddressPart, bool bHost = true>
bool ReadAddressPart(const std::string& strName, const std::string& strValue, CSettings& settings,
                     std::string& strError)
{
    if (!CheckValue(strName, strValue, strError, bHost))
    {
        return false;
    }
    settings.*pAddressPart = strValue;
    return true;
}

// An empty value is accepted, so a "release_key=" line clears a build-time key.
bool ReadReleaseKey(const std::string& strName, const std::string& strValue, CSettings& settings, std::string& strError)
{
    if (!CheckReleaseKey(strName, strValue, strError))
    {
        return false;
    }
    settings.strReleaseKey = strValue;
    return true;
}

// Needs no check of its own: the parser writes the field only when the value is usable. The next
// two readers work the same way.
bool ReadConnections(const std::string& strName, const std::string& strValue, CSettings& settings,
                     std::string& strError)
{
    return ParseConnections(strName, strValue, settings.nConnections, strError);
}

bool ReadPackThreads(const std::string& strName, const std::string& strValue, CSettings& settings,
                     std::string& strError)
{
    return ParsePackThreads(strName, strValue, settings.nPackThreads, strError);
}

bool ReadMaxRate(const std::string& strName, const std::string& strValue, CSettings& settings, std::string& strError)
{
    return ParseMaxRate(strName, strValue, settings.nMaxRateKiB, strError);
}

// vote_id passes false because it goes into a query, where several colons are no IPv6 address. A
// setting added here also needs its default in LoadSettings.
const CIniKey kIniKeys[] = {
    {"server", ReadAddressPart<&CSettings::strUpdateServer>},
    {"vote_host", ReadAddressPart<&CSettings::strVoteHost>},
    {"vote_id", ReadAddressPart<&CSettings::strVoteId, false>},
    {"release_key", ReadReleaseKey},
    {"connections", ReadConnections},
    {"max_rate", ReadMaxRate},
    {"pack_threads", ReadPackThreads},
    {"verify", ReadVerify},
};

// One "key=value" line, white space around both trimmed. False with strWhy set when it is no such line, the key is
// unknown or the value is not one the key takes.
bool ReadIniLine(std::string_view line, CSettings& settings, std::string& strWhy)
{
    // The first equals sign splits the line, so "vote_id=a=b" gives the value "a=b".
    const std::size_t nEquals = line.find('=');
    if (nEquals == std::string_view::npos)
    {
        strWhy = "expected key=value";
        return false;
    }
    const std::string strKey = LowerAscii(Trim(line.substr(0, nEquals)));
    // A comment after the value is not cut off: "server=host # main" keeps its tail and is then
    // refused for the white space.
    const std::string strValue(Trim(line.substr(nEquals + 1)));
    const auto itKey = std::find_if(std::begin(kIniKeys), std::end(kIniKeys),
                                    [&](const CIniKey& key) { return strKey == key.pszName; });
    if (itKey == std::end(kIniKeys))
    {
        strWhy = "unknown key \"" + strKey + "\"";
        return false;
    }
    return itKey->read(strKey, strValue, settings, strWhy);
}

bool ReadIniFile(const fs::path& path, CSettings& settings, std::string& strError)
{
    CFileInfo info;
    // A file that does not exist is no error, and the defaults stand. Any other failure goes on to
    // the read below, which reports it. errno is tested directly after StatPath, before another
    // call can change it.
    if (!StatPath(path, info) && (errno == ENOENT || errno == ENOTDIR))
    {
        return true;
    }
    const std::string strFile = path.string();
    const std::optional<std::string> text = ReadWholeFile(path);
    if (!text)
    {
        strError = strFile + ": cannot be read";
        return false;
    }
    int nLine = 0;
    for (std::size_t nStart = 0; nStart < text->size();)
    {
        // The minimum turns npos into the text's size, so a last line without a newline is read
        // too. For "a=1\nb=2" the lines end at 3 and 7; nStart then becomes 8, past the size of 7,
        // and the loop ends.
        const std::size_t nEnd = std::min(text->find('\n', nStart), text->size());
        const std::string_view strLine = std::string_view(*text).substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        // Counted before blank lines and comments are skipped, so the number in an error matches
        // the file.
        ++nLine;
        const std::string strTrimmed(Trim(strLine));
        // The empty test comes first, since the others look at the first and last character.
        // Section headings are skipped without being remembered: a key means the same under any of
        // them.
        if (strTrimmed.empty() || strTrimmed[0] == '#' || strTrimmed[0] == ';' ||
            (strTrimmed.front() == '[' && strTrimmed.back() == ']'))
        {
            continue;
        }
        std::string strWhy;
        // The first bad line ends the reading; values from the lines before it stay in settings.
        if (!ReadIniLine(strTrimmed, settings, strWhy))
        {
            strError = strFile + " line " + std::to_string(nLine) + ": " + strWhy;
            return false;
        }
    }
    return true;
}

} // namespace

bool LoadSettings(const std::string& strIniPath, const CCommandLine& cmdLine, CSettings& settings,
                  std::string& strError)
{
    // The helpers write strError only on failure, so clearing it here leaves it empty after a
    // successful load.
    strError.clear();
    // Every field is set, so nothing from an earlier use of the object carries over.
    settings.strUpdateServer = VARNHOLT_DEFAULT_UPDATE_SERVER;
    settings.strVoteHost = VARNHOLT_DEFAULT_VOTE_HOST;
    settings.strVoteId = VARNHOLT_DEFAULT_VOTE_ID;
    settings.strReleaseKey = VARNHOLT_DEFAULT_RELEASE_KEY;
    settings.nConnections = kDefaultConnections;
    settings.nPackThreads = 0;
    settings.nMaxRateKiB = 0;
    settings.bFullVerify = false;

    // An empty path skips the file altogether.
    if (!strIniPath.empty() && !ReadIniFile(strIniPath, settings, strError))
    {
        return false;
    }
    if (const std::optional<std::string> server = cmdLine.GetSwitchValue("server"))
    {
        // Checked before it is stored, so the message names the switch; the final check would
        // blame "update server".
        if (!CheckValue("-server", *server, strError))
        {
            return false;
        }
        settings.strUpdateServer = *server;
    }
    if (const std::optional<std::string> connections = cmdLine.GetSwitchValue("connections"))
    {
        if (!ParseConnections("-connections", *connections, settings.nConnections, strError))
        {
            return false;
        }
    }
    // A rate of 0 is a value like any other here and lifts a limit set by max_rate in the file.
    if (const std::optional<std::string> rate = cmdLine.GetSwitchValue("rate"))
    {
        if (!ParseMaxRate("-rate", *rate, settings.nMaxRateKiB, strError))
        {
            return false;
        }
    }
    if (const std::optional<std::string> verify = cmdLine.GetSwitchValue("verify"))
    {
        // The switch can only turn the full check on, so a value such as "index" is refused rather
        // than ignored.
        if (!verify->empty())
        {
            strError = "-verify takes no value";
            return false;
        }
        settings.bFullVerify = true;
    }
    // The build-time defaults can be empty too.
    return CheckValue("update server", settings.strUpdateServer, strError) &&
           CheckValue("vote host", settings.strVoteHost, strError) &&
           CheckValue("vote id", settings.strVoteId, strError, false) &&
           CheckReleaseKey("release key", settings.strReleaseKey, strError);
}

std::optional<CReleasePublicKey> ReleaseKeyOf(const CSettings& settings)
{
    CReleasePublicKey key;
    // A key that does not parse gives the same result as no key, so the settings must have passed
    // LoadSettings, which refuses a malformed one.
    if (settings.strReleaseKey.empty() || !ParsePublicKey(settings.strReleaseKey, key))
    {
        return std::nullopt;
    }
    return key;
}

std::string VoteUrl(const CSettings& settings)
{
    return "http://" + settings.strVoteHost + "/kelvorn/vote.php?id=" + settings.strVoteId;
}

std::string NewsUrl(const CSettings& settings)
{
    return "http://" + settings.strUpdateServer + "/varnholt/updates/news/news.html";
}
