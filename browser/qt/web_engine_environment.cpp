#include "browser/qt/web_engine_environment.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace
{

const char* const kQuietFlags[] = {
    "--disable-background-networking",
    "--disable-component-update",
    "--no-first-run",
};

std::vector<std::string> SplitWords(const std::string& strText)
{
    std::istringstream in(strText);
    std::vector<std::string> words;
    for (std::string strWord; in >> strWord;)
    {
        words.push_back(strWord);
    }
    return words;
}

void SetEnvironment(const char* pszName, const std::string& strValue)
{
#ifdef _WIN32
    ::_putenv_s(pszName, strValue.c_str());
#else
    ::setenv(pszName, strValue.c_str(), 1);
#endif
}

} // namespace

std::string WithQuietChromiumFlags(const std::string& strFlags)
{
    const std::vector<std::string> existing = SplitWords(strFlags);
    std::string strResult = strFlags;
    for (const char* pszFlag : kQuietFlags)
    {
        bool bPresent = false;
        for (const std::string& strWord : existing)
        {
            bPresent = bPresent || strWord == pszFlag;
        }
        if (bPresent)
        {
            continue;
        }
        if (!strResult.empty() && strResult.back() != ' ')
        {
            strResult += ' ';
        }
        strResult += pszFlag;
    }
    return strResult;
}

void PrepareWebEngineEnvironment()
{
#ifndef _WIN32
    if (::geteuid() == 0)
    {
        SetEnvironment("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
#endif
    const char* pszFlags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    SetEnvironment("QTWEBENGINE_CHROMIUM_FLAGS", WithQuietChromiumFlags(pszFlags ? pszFlags : ""));
}
