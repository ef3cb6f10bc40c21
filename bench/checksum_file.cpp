// Prints the checksum of each file named on the command line, as the manifest carries it. The whole-file
// benchmark times this against cat.
#include "update/files/file_entry.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: checksum_file FILE...\n");
        return 2;
    }
    int nResult = 0;
    CPieceBuffer pieces; // one for every file, as the update run's scan holds one
    for (int i = 1; i < argc; ++i)
    {
        CFileEntry entry;
        if (!entry.SetPath(argv[i], 0))
        {
            std::fprintf(stderr, "checksum_file: %s: not found\n", argv[i]);
            nResult = 1;
            continue;
        }
        std::printf("0x%x\t%s\n", entry.ComputeChecksum(0, false, {}, nullptr, nullptr, &pieces), argv[i]);
    }
    return nResult;
}
