/*
 * Checks how a command-line text becomes a map of switches, and how an argv array becomes such a
 * text. One table sends texts through CCommandLine::Parse and compares the whole switch map; a
 * second sends argument arrays through JoinArguments and compares the joined string. The last
 * tests chain the two, joining first and parsing second. That order matters because the parser
 * also finds switches inside a program path, which the joined text leaves out.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{

using SwitchMap = std::map<std::string, std::string>;

struct ParseCase
{
    const char* pszText;
    bool bCaseSensitive;
    // Keys stand in the form the parser stores: lower-cased unless bCaseSensitive is set. A switch
    // without a value maps to an empty string.
    SwitchMap expected;
};

// GoogleTest finds this overload by argument-dependent lookup and describes a failing case with
// it; a struct it cannot print is shown as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << "\"" << c.pszText << "\"" << (c.bCaseSensitive ? " (case-sensitive)" : "");
}

class CommandLineParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(CommandLineParse, GivesExactlyTheseSwitches)
{
    const ParseCase& c = GetParam();
    CCommandLine cmdLine(nullptr, c.bCaseSensitive);
    cmdLine.Parse(c.pszText);
    EXPECT_EQ(cmdLine.GetCmdLine(), c.pszText);
    // Comparing the whole map also catches a switch too many, which the loop below cannot, as it
    // asks only for expected names.
    EXPECT_EQ(cmdLine.GetSwitches(), c.expected);
    for (const auto& [name, value] : c.expected)
    {
        EXPECT_TRUE(cmdLine.HasSwitch(name)) << name;
        // The result is an optional, and an empty optional differs from any string, so a missing
        // switch fails here even where the expected value is "".
        EXPECT_EQ(cmdLine.GetSwitchValue(name), value) << name;
    }
}

// Full command-line texts: the program's path followed by the arguments, as the parser sees them.
const ParseCase kParseCases[] = {
    {"", false, {}},
    {"updater.exe", false, {}},
    {"updater.exe pack delete", false, {}},
    {"updater.exe -pack", false, {{"pack", ""}}},
    {"updater.exe /PACK", false, {{"pack", ""}}},
    {"updater.exe -Pack:yes", false, {{"pack", "yes"}}},
    {"updater.exe /pack:now", false, {{"pack", "now"}}},
    {"updater.exe -pack -delete", false, {{"pack", ""}, {"delete", ""}}},
    {"updater.exe -pack-delete", false, {{"pack-delete", ""}}},
    {"updater.exe --pack", false, {{"-pack", ""}}},
    {"updater.exe -server:\"my -pack host\"", false, {{"server", "my -pack host"}}},
    {"updater.exe -server:\"my host\"x -delete", false, {{"server", "my host"}, {"delete", ""}}},
    {"updater.exe -server:\"unterminated -pack", false, {{"server", "unterminated -pack"}}},
    {"updater.exe -pack: -delete", false, {{"pack", ""}, {"delete", ""}}},
    {"updater.exe -:x -pack", false, {{"pack", ""}}},
    {"updater.exe -pack:", false, {{"pack", ""}}},
    {"updater.exe -a:x-y -b", false, {{"a", "x-y"}, {"b", ""}}},
    {"updater.exe -a:x/y", false, {{"a", "x/y"}}},
    {"updater.exe - -pack", false, {{"pack", ""}}},
    {"updater.exe -", false, {}},
    {"updater.exe -pack stray words -delete", false, {{"pack", ""}, {"delete", ""}}},
    {"updater.exe -pack\t-delete", false, {{"pack\t-delete", ""}}},
    {"updater.exe -a:1 -A:2 /a:3", false, {{"a", "1"}}},
    {"updater.exe -Pack -pack:2", true, {{"Pack", ""}, {"pack", "2"}}},
    // A minus sign or slash inside the program's own path starts a switch too.
    {"C:\\Games\\my-pack dir\\updater.exe", false, {{"pack", ""}}},
    {"\"C:\\Games\\my-pack dir\\updater.exe\" -delete", false, {{"pack", ""}, {"delete", ""}}},
    {"C:/Games/x.exe", false, {{"games/x.exe", ""}}},
    {"C:\\x-delete updater.exe", false, {{"delete", ""}}},
    // Multibyte UTF-8 characters stay whole; only ASCII letters are lower-cased.
    {"updater.exe -Größe:Wärme -ÄPFEL", false, {{"größe", "Wärme"}, {"Äpfel", ""}}},
    {"updater.exe -naïve:\"ça -va\"", false, {{"naïve", "ça -va"}}},
};

INSTANTIATE_TEST_SUITE_P(Table, CommandLineParse, ::testing::ValuesIn(kParseCases));

TEST(CommandLine, LookupIgnoresCaseUnlessCaseSensitive)
{
    // The queries use other spellings than the text, so both the stored name and the name asked
    // for have to be folded.
    CCommandLine insensitive("updater.exe /PaCk:now", false);
    EXPECT_TRUE(insensitive.HasSwitch("pack"));
    EXPECT_TRUE(insensitive.HasSwitch("PACK"));
    EXPECT_EQ(insensitive.GetSwitchValue("Pack"), "now");
    EXPECT_FALSE(insensitive.HasSwitch("delete"));
    // An absent switch gives nullopt, while one present without a value gives an empty string.
    EXPECT_EQ(insensitive.GetSwitchValue("delete"), std::nullopt);

    CCommandLine sensitive("updater.exe /PaCk:now", true);
    EXPECT_TRUE(sensitive.HasSwitch("PaCk"));
    EXPECT_FALSE(sensitive.HasSwitch("pack"));
    EXPECT_EQ(sensitive.GetSwitchValue("PACK"), std::nullopt);
}

TEST(CommandLine, ParsingAgainReplacesEverything)
{
    CCommandLine cmdLine("updater.exe -pack -delete:yes");
    ASSERT_TRUE(cmdLine.HasSwitch("delete"));
    // The second text drops -pack and gives -delete no value, so a parse that merged its result
    // into the old map would still show "pack" or "yes".
    cmdLine.Parse("updater.exe -delete");
    EXPECT_EQ(cmdLine.GetSwitches(), (SwitchMap{{"delete", ""}}));
    EXPECT_EQ(cmdLine.GetCmdLine(), "updater.exe -delete");
    cmdLine.Parse("");
    EXPECT_TRUE(cmdLine.GetSwitches().empty());
}

TEST(CommandLine, NullTextLeavesTheObjectUnchanged)
{
    CCommandLine cmdLine("updater.exe -pack");
    // Null is not the empty text: Parse("") clears the switches, Parse(nullptr) keeps the earlier
    // text and switches.
    cmdLine.Parse(nullptr);
    EXPECT_EQ(cmdLine.GetCmdLine(), "updater.exe -pack");
    EXPECT_EQ(cmdLine.GetSwitches(), (SwitchMap{{"pack", ""}}));

    CCommandLine empty;
    EXPECT_TRUE(empty.GetSwitches().empty());
    EXPECT_TRUE(empty.GetCmdLine().empty());
}

struct JoinCase
{
    // The first element is the program's path. No null pointer closes the array, so the size
    // passed along is its only bound.
    std::vector<const char*> argv;
    std::string strExpected;
};

class JoinArgumentsCase : public ::testing::TestWithParam<JoinCase>
{
};

TEST_P(JoinArgumentsCase, JoinsOnlyTheArguments)
{
    const JoinCase& c = GetParam();
    EXPECT_EQ(JoinArguments(static_cast<int>(c.argv.size()), c.argv.data()), c.strExpected);
}

// Quotes go around the value alone, after the colon, and only if it holds a space or tab and is
// not quoted yet: -server:my host becomes -server:"my host", while -server:plain stays as it is.
const JoinCase kJoinCases[] = {
    {{"/games/ZentorUpdate"}, ""},
    {{"/games/my-pack dir/x-delete/ZentorUpdate", "-pack", "-delete"}, "-pack -delete"},
    {{"prog", "-server:my host", "-pack"}, "-server:\"my host\" -pack"},
    {{"prog", "-server:tab\there"}, "-server:\"tab\there\""},
    {{"prog", "-server:\"already quoted\""}, "-server:\"already quoted\""},
    {{"prog", "-server:plain", "/vote:7"}, "-server:plain /vote:7"},
    {{"prog", "-empty:"}, "-empty:"},
};

INSTANTIATE_TEST_SUITE_P(Table, JoinArgumentsCase, ::testing::ValuesIn(kJoinCases));

TEST(JoinArguments, ProgramPathNeverTurnsOnPackOrDelete)
{
    // The last two paths also stand in the parse table, where parsing them whole turns on pack and
    // delete.
    for (const char* pszProgram : {"/games/my-pack dir/x-delete/ZentorUpdate", "C:\\Games\\my-pack dir\\updater.exe",
                                   "C:\\x-delete updater.exe"})
    {
        const char* argv[] = {pszProgram};
        CCommandLine cmdLine;
        cmdLine.Parse(JoinArguments(1, argv).c_str());
        EXPECT_FALSE(cmdLine.HasSwitch("pack")) << pszProgram;
        EXPECT_FALSE(cmdLine.HasSwitch("delete")) << pszProgram;
        EXPECT_TRUE(cmdLine.GetSwitches().empty()) << pszProgram;

        const char* argvWithSwitches[] = {pszProgram, "-pack", "-delete"};
        // The object that parsed the empty text is used again, which works because Parse replaces
        // the earlier result.
        cmdLine.Parse(JoinArguments(3, argvWithSwitches).c_str());
        EXPECT_TRUE(cmdLine.HasSwitch("pack")) << pszProgram;
        EXPECT_TRUE(cmdLine.HasSwitch("delete")) << pszProgram;
    }
}

TEST(JoinArguments, QuotedValueSurvivesTheParser)
{
    // Without the quotes added by the join, the value would end at the first space and -pack would
    // become a switch.
    const char* argv[] = {"prog", "-server:my -pack host", "-vote:12"};
    CCommandLine cmdLine(JoinArguments(3, argv).c_str());
    EXPECT_EQ(cmdLine.GetSwitches(), (SwitchMap{{"server", "my -pack host"}, {"vote", "12"}}));
}

} // namespace
