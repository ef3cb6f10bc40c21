// Fetches one URL into a local file with DownloadToFile, for bench/download.sh to time against curl.
#include "update/net/http_transfer.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: download_tool URL LOCAL_PATH\n");
        return 2;
    }
    if (DownloadToFile(argv[1], argv[2]) != 0)
    {
        std::fprintf(stderr, "download_tool: %s failed\n", argv[1]);
        return 1;
    }
    return 0;
}
