// Fetches URLs into local files with DownloadToFile, one after the other on one thread, for bench/download.sh
// to time against curl.
#include "update/net/http_transfer.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3 || argc % 2 != 1)
    {
        std::fprintf(stderr, "usage: download_tool URL LOCAL_PATH [URL LOCAL_PATH]...\n");
        return 2;
    }
    for (int i = 1; i < argc; i += 2)
    {
        if (!DownloadToFile(argv[i], argv[i + 1]).bComplete)
        {
            std::fprintf(stderr, "download_tool: %s failed\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
