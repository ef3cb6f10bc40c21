// The news page from the update server, read for its text where the system has no HTML engine: the text is valid
// UTF-8 whatever the page's bytes, holds no CR, no NUL unless the page has one, no empty line at its start or end,
// never two empty lines in a row and no line ending in a space; and it takes time in proportion to the page.

#include "browser/win32/news_text.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace
{

bool IsUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto c = static_cast<unsigned char>(text[i]);
        // The bytes after the first, or 9 for a byte no sequence starts with.
        const std::size_t nMore = c < 0x80                 ? 0
                                  : c >= 0xC2 && c <= 0xDF ? 1
                                  : c >= 0xE0 && c <= 0xEF ? 2
                                  : c >= 0xF0 && c <= 0xF4 ? 3
                                                           : 9;
        if (nMore == 9 || i + nMore >= text.size())
        {
            return false;
        }
        std::uint32_t nCode = nMore == 0 ? c : c & (0x3F >> nMore);
        for (std::size_t k = 1; k <= nMore; ++k)
        {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
            {
                return false;
            }
            nCode = (nCode << 6) | (d & 0x3F);
        }
        const std::uint32_t nMin = nMore == 0 ? 0 : nMore == 1 ? 0x80 : nMore == 2 ? 0x800 : 0x10000;
        if (nCode < nMin || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF))
        {
            return false;
        }
        i += nMore + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, std::size_t nSize)
{
    const std::string_view html(reinterpret_cast<const char*>(pData), nSize);
    const std::string strText = NewsTextFromHtml(html);

    FUZZ_REQUIRE(IsUtf8(strText));
    FUZZ_REQUIRE(strText.find('\r') == std::string::npos);
    FUZZ_REQUIRE(html.find('\0') != std::string_view::npos || strText.find('\0') == std::string::npos);
    FUZZ_REQUIRE(strText.empty() || (strText.front() != '\n' && strText.back() != '\n'));
    FUZZ_REQUIRE(strText.find("\n\n\n") == std::string::npos);
    FUZZ_REQUIRE(strText.find(" \n") == std::string::npos);
    FUZZ_REQUIRE(strText.empty() || strText.back() != ' ');
    return 0;
}
