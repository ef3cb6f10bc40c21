#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Named switches of a command line, each with an optional value: "-name", "/name", "-name:value",
// "-name:\"quoted value\"". The first occurrence of a name wins, but for GetSwitchValues.
class CCommandLine
{
public:
    explicit CCommandLine(const char* pszCmdLine = nullptr, bool bCaseSensitive = false);
    virtual ~CCommandLine() = default;

    // A null text leaves the object unchanged; otherwise replaces every switch of an earlier parse.
    void Parse(const char* pszCmdLine);

    bool HasSwitch(std::string_view strName) const;
    // The switch's value (empty for a bare switch), or nothing when the switch is absent.
    std::optional<std::string> GetSwitchValue(std::string_view strName) const;
    // The values of every occurrence of a repeatable switch, in the order given.
    std::vector<std::string> GetSwitchValues(std::string_view strName) const;

    const std::string& GetCmdLine() const { return m_strCmdLine; }
    const std::map<std::string, std::string>& GetSwitches() const { return m_switches; }

private:
    std::string m_strCmdLine;
    std::map<std::string, std::string> m_switches;
    std::vector<std::pair<std::string, std::string>> m_occurrences; // every switch as given, in order
    bool m_bCaseSensitive;
};

// The program's arguments (argv[1..]) as one command-line text for CCommandLine, without the program's own
// path. A value holding white space is quoted, so "-server:my host" keeps its whole value.
std::string JoinArguments(int argc, const char* const* argv);
