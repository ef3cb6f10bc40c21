/*
 * Runs LoadSettings against small updater.ini files and command lines, and checks the CSettings it
 * fills or the error text it returns. Each parameterised test follows one path: write the file if
 * the case has one, load, compare the result with the expected outcome, then look at either the
 * message or the loaded values. The cases share no state beyond constant strings, so they can run
 * in any order. Two further groups go past loading: the addresses built from the settings, and the
 * public key parsed from the release key text.
 */
#include "app/settings.h"

#include "app/command_line.h"
#include "build_settings.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>

namespace
{

// One row of the table: the two inputs of a load and the result expected from it. The strings
// after bOk are compared only when the load succeeds, so failing rows leave them empty.
struct SettingsCase
{
    const char* pszName;
    // No value and an empty string are different inputs: the first leaves the path without a file,
    // the second creates a file of no bytes. Both must load with the defaults.
    std::optional<std::string> ini; // contents of updater.ini; none: no file
    const char* pszArguments;
    bool bOk;
    std::string strServer;
    std::string strVoteHost;
    std::string strVoteId;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// the type. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const SettingsCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

// Holds no state; it ties the suite name to the parameter type that GetParam returns.
class SettingsTest : public ::testing::TestWithParam<SettingsCase>
{
};

TEST_P(SettingsTest, LoadsDefaultsThenTheFileThenTheSwitch)
{
    const SettingsCase& c = GetParam();
    TempDir folder;
    if (c.ini)
    {
        WriteFile(folder / "updater.ini", *c.ini);
    }
    const CCommandLine cmdLine(c.pszArguments, false);
    CSettings settings;
    std::string strError;
    const bool bOk = LoadSettings((folder / "updater.ini").string(), cmdLine, settings, strError);
    // A fatal check, so from here on bOk equals the expected outcome and the branch below follows
    // the right half of the row. The message is streamed to show why a load that should have
    // worked did not.
    ASSERT_EQ(bOk, c.bOk) << strError;
    if (!bOk)
    {
        // A refused load has to say why. The contents of settings after a failure are not checked,
        // so no caller should read a promise about them out of this test.
        EXPECT_FALSE(strError.empty());
        return;
    }
    EXPECT_TRUE(strError.empty()) << strError;
    EXPECT_EQ(settings.strUpdateServer, c.strServer);
    EXPECT_EQ(settings.strVoteHost, c.strVoteHost);
    EXPECT_EQ(settings.strVoteId, c.strVoteId);
}

// The expected defaults come from the same build macros as the configuration, so a build with
// other servers needs no change to the table.
const std::string kServer = VARNHOLT_DEFAULT_UPDATE_SERVER;
const std::string kVoteHost = VARNHOLT_DEFAULT_VOTE_HOST;
const std::string kVoteId = VARNHOLT_DEFAULT_VOTE_ID;

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsTest,
    ::testing::Values(SettingsCase{"NoFile", std::nullopt, "", true, kServer, kVoteHost, kVoteId},
                      SettingsCase{"EmptyFile", "", "", true, kServer, kVoteHost, kVoteId},
                      SettingsCase{"AllKeys",
                                   "server=updates.example:8080/prefix\nvote_host=top.example\nvote_id=4711\n", "",
                                   true, "updates.example:8080/prefix", "top.example", "4711"},
                      SettingsCase{"CommentsSectionsSpacesAndCrLf",
                                   "# settings\r\n; more\r\n[updater]\r\n  Server =  u.example  \r\n\r\nVOTE_ID=9\r\n",
                                   "", true, "u.example", kVoteHost, "9"},
                      SettingsCase{"LastDuplicateWins", "server=a.example\nserver=b.example\n", "", true, "b.example",
                                   kVoteHost, kVoteId},
                      SettingsCase{"SwitchOverridesFile", "server=file.example\n", "-server:switch.example", true,
                                   "switch.example", kVoteHost, kVoteId},
                      SettingsCase{"SwitchWithoutFile", std::nullopt, "/SERVER:127.0.0.1:8080", true, "127.0.0.1:8080",
                                   kVoteHost, kVoteId},
                      SettingsCase{"LineWithoutEquals", "server\n", "", false, "", "", ""},
                      SettingsCase{"UnknownKey", "sever=typo.example\n", "", false, "", "", ""},
                      SettingsCase{"EmptyValue", "vote_id=\n", "", false, "", "", ""},
                      SettingsCase{"ValueWithSpace", "server=a b\n", "", false, "", "", ""},
                      SettingsCase{"ValueWithScheme", "server=http://u.example\n", "", false, "", "", ""},
                      SettingsCase{"EmptySwitch", std::nullopt, "-server:", false, "", "", ""},
                      SettingsCase{"QuotedSwitchWithSpace", std::nullopt, "-server:\"a b\"", false, "", "", ""},
                      // Which colon of an IPv6 address starts the port only brackets tell, as in a URL.
                      SettingsCase{"Ipv6WithoutBrackets", "server=fe80::1/updates\n", "", false, "", "", ""},
                      SettingsCase{"Ipv6SwitchWithoutBrackets", std::nullopt, "-server:::1:28101", false, "", "", ""},
                      SettingsCase{"Ipv6VoteHostWithoutBrackets", "vote_host=::1\n", "", false, "", "", ""},
                      SettingsCase{"Ipv6InBrackets", "server=[::1]:28101/x\nvote_host=[fe80::1]\nvote_id=a:b:c\n", "",
                                   true, "[::1]:28101/x", "[fe80::1]", "a:b:c"}),
    [](const auto& info) { return std::string(info.param.pszName); });

// A missing file means defaults, but something present that cannot be read must fail; otherwise a
// user's settings would be dropped without a word.
TEST(SettingsFileTest, AFileThatCannotBeReadIsAnError)
{
    TempDir folder;
    // A folder in its place cannot be read as a file, for root too.
    std::filesystem::create_directories(folder / "updater.ini");
    CSettings settings;
    std::string strError;
    EXPECT_FALSE(LoadSettings((folder / "updater.ini").string(), CCommandLine(), settings, strError));
    // The message has to name the file, since the reader of the error has no other hint where the
    // trouble lies.
    EXPECT_NE(strError.find("updater.ini"), std::string::npos) << strError;
}

TEST(SettingsFileTest, ErrorsNameTheLine)
{
    TempDir folder;
    WriteFile(folder / "updater.ini", "# fine\nserver=ok.example\nnonsense\n");
    CSettings settings;
    std::string strError;
    EXPECT_FALSE(LoadSettings((folder / "updater.ini").string(), CCommandLine(), settings, strError));
    EXPECT_NE(strError.find("line 3"), std::string::npos) << strError;
}

TEST(SettingsUrlTest, VoteAndNewsAddresses)
{
    // The values go in by position, so a change in the order of the members of CSettings would
    // move them to other settings without a compile error, as they are all strings.
    const CSettings settings{"127.0.0.1:8080/base", "top.example", "42", ""};
    EXPECT_EQ(VoteUrl(settings), "http://top.example/kelvorn/vote.php?id=42");
    EXPECT_EQ(NewsUrl(settings), "http://127.0.0.1:8080/base/varnholt/updates/news/news.html");
}

} // namespace

namespace
{

// Sixty-four digits, with the letters of the first half in lower case and those of the second in
// upper case, so one value covers both spellings.
const std::string kKeyHex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

struct ReleaseKeySettingCase
{
    const char* pszName;
    std::optional<std::string> ini;
    bool bOk;
    // Held in the spelling of the input, upper case included; empty stands for no key.
    std::string strKey; // the key the settings hold when they load
};

void PrintTo(const ReleaseKeySettingCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class ReleaseKeySettingTest : public ::testing::TestWithParam<ReleaseKeySettingCase>
{
};

} // namespace

// Checks the key in two stages: the text that LoadSettings accepts, then what ReleaseKeyOf makes
// of that text.
TEST_P(ReleaseKeySettingTest, TakesSixtyFourHexDigitsOrNothing)
{
    const ReleaseKeySettingCase& c = GetParam();
    TempDir folder;
    if (c.ini)
    {
        WriteFile(folder / "updater.ini", *c.ini);
    }
    CSettings settings;
    std::string strError;
    const bool bOk = LoadSettings((folder / "updater.ini").string(), CCommandLine(), settings, strError);
    ASSERT_EQ(bOk, c.bOk) << strError;
    if (!bOk)
    {
        // Every failing row here is a bad release_key, so the message must name that key.
        EXPECT_NE(strError.find("release_key"), std::string::npos) << strError;
        return;
    }
    EXPECT_EQ(settings.strReleaseKey, c.strKey);
    const std::optional<CReleasePublicKey> key = ReleaseKeyOf(settings);
    // A key comes out exactly when the text is not empty. This also lets the BuildDefault row pass
    // whether the build sets a key or leaves it empty.
    ASSERT_EQ(key.has_value(), !c.strKey.empty());
    if (key)
    {
        // FormatPublicKey writes lower case, while the settings keep the case they were given, so
        // the expected text is lowered in a copy before the comparison.
        std::string strLower = c.strKey;
        for (char& ch : strLower)
        {
            // std::tolower is undefined for negative values other than EOF, and char may be
            // signed, hence the cast to unsigned char first.
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        EXPECT_EQ(FormatPublicKey(*key), strLower);
    }
}

// The bad rows each break one rule. Dropping two digits leaves 62 and adding two makes 66; 63
// zeros and a g have the right length but a wrong character; the space splits 64 good digits into
// two halves of 32. An empty value is accepted here, unlike an empty vote_id.
INSTANTIATE_TEST_SUITE_P(
    Keys, ReleaseKeySettingTest,
    ::testing::Values(ReleaseKeySettingCase{"BuildDefault", std::nullopt, true, VARNHOLT_DEFAULT_RELEASE_KEY},
                      ReleaseKeySettingCase{"FromTheFile", "release_key=" + kKeyHex + "\n", true, kKeyHex},
                      ReleaseKeySettingCase{"EmptyTurnsVerificationOff", "release_key=\n", true, ""},
                      ReleaseKeySettingCase{"TooShort", "release_key=" + kKeyHex.substr(2) + "\n", false, ""},
                      ReleaseKeySettingCase{"TooLong", "release_key=" + kKeyHex + "00\n", false, ""},
                      ReleaseKeySettingCase{"NotHex", "release_key=" + std::string(63, '0') + "g\n", false, ""},
                      ReleaseKeySettingCase{"SpaceInside",
                                            "release_key=" + kKeyHex.substr(0, 32) + " " + kKeyHex.substr(32) + "\n",
                                            false, ""}),
    [](const auto& info) { return std::string(info.param.pszName); });

namespace
{

struct ConnectionsCase
{
    const char* pszName;
    std::optional<std::string> ini;
    const char* pszCommandLine;
    bool bOk;
    // Not compared when bOk is false; the failing rows just put 0 there.
    int nConnections; // what the settings hold when they load
};

void PrintTo(const ConnectionsCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class ConnectionsSettingTest : public ::testing::TestWithParam<ConnectionsCase>
{
};

} // namespace

// The same limits hold for the file and for the switch, so both sources go through one test.
TEST_P(ConnectionsSettingTest, TakesAWholeNumberFromOneToSixteen)
{
    const ConnectionsCase& c = GetParam();
    TempDir folder;
    if (c.ini)
    {
        WriteFile(folder / "updater.ini", *c.ini);
    }
    CSettings settings;
    std::string strError;
    const bool bOk =
        LoadSettings((folder / "updater.ini").string(), CCommandLine(c.pszCommandLine, false), settings, strError);
    ASSERT_EQ(bOk, c.bOk) << strError;
    if (!bOk)
    {
        EXPECT_NE(strError.find("connections"), std::string::npos) << strError;
        // The message must give the allowed range as well as the name, so a user can correct the
        // value from the error alone.
        EXPECT_NE(strError.find("1 to 16"), std::string::npos) << strError;
        return;
    }
    EXPECT_EQ(settings.nConnections, c.nConnections);
}

// Both ends of the range are tried: 1 and 16 load, 0 and 17 are refused and not moved to the
// nearest limit. "4x" is refused too, where a parser that stops at the first non-digit would have
// taken 4. A bare "-connections" is an error and does not fall back to the default of 8.
INSTANTIATE_TEST_SUITE_P(Counts, ConnectionsSettingTest,
                         ::testing::Values(ConnectionsCase{"Default", std::nullopt, "", true, 8},
                                           ConnectionsCase{"FromTheFile", "connections=3\n", "", true, 3},
                                           ConnectionsCase{"SwitchOverridesTheFile", "connections=3\n",
                                                           "-connections:16", true, 16},
                                           ConnectionsCase{"One", std::nullopt, "-connections:1", true, 1},
                                           ConnectionsCase{"Zero", "connections=0\n", "", false, 0},
                                           ConnectionsCase{"OverTheMost", std::nullopt, "-connections:17", false, 0},
                                           ConnectionsCase{"Negative", "connections=-2\n", "", false, 0},
                                           ConnectionsCase{"NotANumber", "connections=eight\n", "", false, 0},
                                           ConnectionsCase{"TrailingText", std::nullopt, "-connections:4x", false, 0},
                                           ConnectionsCase{"EmptySwitch", std::nullopt, "-connections", false, 0}),
                         [](const auto& info) { return std::string(info.param.pszName); });

namespace
{

struct MaxRateCase
{
    const char* pszName;
    std::optional<std::string> ini;
    const char* pszCommandLine;
    bool bOk;
    // In KiB per second, with 0 for no limit.
    uint64_t nRateKiB; // what the settings hold when they load
};

void PrintTo(const MaxRateCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class MaxRateSettingTest : public ::testing::TestWithParam<MaxRateCase>
{
};

} // namespace

TEST_P(MaxRateSettingTest, TakesKibPerSecondWithZeroForNone)
{
    const MaxRateCase& c = GetParam();
    TempDir folder;
    if (c.ini)
    {
        WriteFile(folder / "updater.ini", *c.ini);
    }
    CSettings settings;
    std::string strError;
    const bool bOk =
        LoadSettings((folder / "updater.ini").string(), CCommandLine(c.pszCommandLine, false), settings, strError);
    ASSERT_EQ(bOk, c.bOk) << strError;
    if (!bOk)
    {
        // The file key is max_rate and the switch is -rate; "rate" occurs in both, so one check
        // serves errors from either source.
        EXPECT_NE(strError.find("rate"), std::string::npos) << strError;
        EXPECT_NE(strError.find("KiB/s"), std::string::npos) << strError;
        return;
    }
    EXPECT_EQ(settings.nMaxRateKiB, c.nRateKiB);
}

// Because 0 is a real value, "-rate:0" lifts the 512 set in the file and is not taken for a
// missing switch. The highest rate is 1048576 KiB/s, which is 1 GiB/s; one more is refused. Units
// are not understood, so "100k" fails and is not read as 100.
INSTANTIATE_TEST_SUITE_P(Rates, MaxRateSettingTest,
                         ::testing::Values(MaxRateCase{"DefaultIsNone", std::nullopt, "", true, 0},
                                           MaxRateCase{"FromTheFile", "max_rate=512\n", "", true, 512},
                                           MaxRateCase{"SwitchOverridesTheFile", "max_rate=512\n", "-rate:0", true, 0},
                                           MaxRateCase{"Switch", std::nullopt, "-rate:2048", true, 2048},
                                           MaxRateCase{"TheMost", std::nullopt, "-rate:1048576", true, 1048576},
                                           MaxRateCase{"OverTheMost", std::nullopt, "-rate:1048577", false, 0},
                                           MaxRateCase{"Negative", "max_rate=-1\n", "", false, 0},
                                           MaxRateCase{"NotANumber", "max_rate=fast\n", "", false, 0},
                                           MaxRateCase{"WithAUnit", std::nullopt, "-rate:100k", false, 0},
                                           MaxRateCase{"EmptySwitch", std::nullopt, "-rate", false, 0}),
                         [](const auto& info) { return std::string(info.param.pszName); });

namespace
{

// Has no command line field, as these rows set the thread count through the file alone.
struct PackThreadsSettingCase
{
    const char* pszName;
    std::optional<std::string> ini;
    bool bOk;
    unsigned nThreads; // what the settings hold when they load
};

void PrintTo(const PackThreadsSettingCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class PackThreadsSettingTest : public ::testing::TestWithParam<PackThreadsSettingCase>
{
};

} // namespace

TEST_P(PackThreadsSettingTest, TakesAWholeNumberKeptToSixtyFour)
{
    const PackThreadsSettingCase& c = GetParam();
    TempDir folder;
    if (c.ini)
    {
        WriteFile(folder / "updater.ini", *c.ini);
    }
    CSettings settings;
    // Starts from a value that no row expects. The row without a file wants 0, so it passes only
    // if LoadSettings overwrites what the caller's object held before.
    settings.nPackThreads = 99;
    std::string strError;
    const bool bOk = LoadSettings((folder / "updater.ini").string(), CCommandLine(), settings, strError);
    ASSERT_EQ(bOk, c.bOk) << strError;
    if (!bOk)
    {
        EXPECT_NE(strError.find("pack_threads"), std::string::npos) << strError;
        return;
    }
    EXPECT_EQ(settings.nPackThreads, c.nThreads);
}

// Too large a number is lowered here, not refused as with connections and the rate: 65 gives 64,
// and so does a number too long for 64 bits, which must neither wrap round nor count as malformed.
// Text that is not a plain whole number still fails, so "4 threads" and "1.5" are not cut down to
// 4 and 1.
INSTANTIATE_TEST_SUITE_P(
    Counts, PackThreadsSettingTest,
    ::testing::Values(PackThreadsSettingCase{"AbsentIsOnePerCore", std::nullopt, true, 0},
                      PackThreadsSettingCase{"ZeroIsOnePerCore", "pack_threads=0\n", true, 0},
                      PackThreadsSettingCase{"One", "pack_threads=1\n", true, 1},
                      PackThreadsSettingCase{"WithSpacesAndCase", "  Pack_Threads = 4 \n", true, 4},
                      PackThreadsSettingCase{"LeadingZeros", "pack_threads=007\n", true, 7},
                      PackThreadsSettingCase{"Most", "pack_threads=64\n", true, 64},
                      PackThreadsSettingCase{"MoreIsKeptToMost", "pack_threads=65\n", true, 64},
                      PackThreadsSettingCase{"HugeIsKeptToMost", "pack_threads=99999999999999999999999\n", true, 64},
                      PackThreadsSettingCase{"Empty", "pack_threads=\n", false, 0},
                      PackThreadsSettingCase{"Negative", "pack_threads=-1\n", false, 0},
                      PackThreadsSettingCase{"Word", "pack_threads=all\n", false, 0},
                      PackThreadsSettingCase{"TrailingText", "pack_threads=4 threads\n", false, 0},
                      PackThreadsSettingCase{"Fraction", "pack_threads=1.5\n", false, 0}),
    [](const auto& info) { return std::string(info.param.pszName); });

namespace
{

struct VerifyCase
{
    const char* pszName;
    std::optional<std::string> ini;
    const char* pszCommandLine;
    bool bOk;
    // False covers both an absent setting and verify=index.
    bool bFullVerify; // what the settings hold when they load
};

void PrintTo(const VerifyCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class VerifySettingTest : public ::testing::TestWithParam<VerifyCase>
{
};

} // namespace

// Two spellings reach one flag: a word in the file and a bare switch on the command line.
TEST_P(VerifySettingTest, FullReadsEveryFileAndTheSwitchAsksForItToo)
{
    const VerifyCase& c = GetParam();
    TempDir folder;
    if (c.ini)
    {
        WriteFile(folder / "updater.ini", *c.ini);
    }
    CSettings settings;
    std::string strError;
    const bool bOk =
        LoadSettings((folder / "updater.ini").string(), CCommandLine(c.pszCommandLine, false), settings, strError);
    ASSERT_EQ(bOk, c.bOk) << strError;
    if (!bOk)
    {
        // The file key and the switch share this name, so the check fits both kinds of failure.
        EXPECT_NE(strError.find("verify"), std::string::npos) << strError;
        return;
    }
    EXPECT_EQ(settings.bFullVerify, c.bFullVerify);
}

// The switch takes no value: "-verify" alone sets the flag, even over verify=index, while
// "-verify:full" is an error although "full" is a valid word in the file. That is the reverse of
// -connections and -rate, which fail without a value. The mode word is matched in any case, and an
// empty or unknown one is refused and does not fall back to index.
INSTANTIATE_TEST_SUITE_P(Modes, VerifySettingTest,
                         ::testing::Values(VerifyCase{"DefaultTrustsTheIndex", std::nullopt, "", true, false},
                                           VerifyCase{"FullInTheFile", "verify=full\n", "", true, true},
                                           VerifyCase{"FullInAnyCase", "verify=FULL\n", "", true, true},
                                           VerifyCase{"IndexInTheFile", "verify=index\n", "", true, false},
                                           VerifyCase{"Switch", std::nullopt, "-verify", true, true},
                                           VerifyCase{"SwitchOverIndex", "verify=index\n", "-verify", true, true},
                                           VerifyCase{"UnknownMode", "verify=fast\n", "", false, false},
                                           VerifyCase{"EmptyMode", "verify=\n", "", false, false},
                                           VerifyCase{"SwitchWithAValue", std::nullopt, "-verify:full", false, false}),
                         [](const auto& info) { return std::string(info.param.pszName); });
