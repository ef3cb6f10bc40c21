#include "support/text_lines.h"

#include <cstdio>

std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> lines;
    std::size_t nStart = 0;
    while (nStart < strText.size())
    {
        const std::size_t nEnd = strText.find('\n', nStart);
        lines.push_back(strText.substr(nStart, nEnd - nStart));
        nStart = nEnd == std::string::npos ? strText.size() : nEnd + 1;
    }
    return lines;
}

std::string ManifestLine(uint32_t nChecksum, const std::string& strPath)
{
    char sz[16];
    std::snprintf(sz, sizeof(sz), "0x%x\t", nChecksum);
    return sz + strPath + "\n";
}
