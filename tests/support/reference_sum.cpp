#include "support/tools.h"

// Apart from tools.cpp, which needs POSIX: the Windows suites use this too.
uint32_t ReferenceSum(std::string_view bytes)
{
    uint32_t nSum = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        nSum += static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i % 4));
    }
    return nSum;
}
