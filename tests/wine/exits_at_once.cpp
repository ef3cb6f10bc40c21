// A Windows program that is no updater: it says so on standard error and ends at once with exit status 3, as a
// new updater that cannot run would. The self-update tests publish it as the updater of a release.
#include <cstdio>

int wmain()
{
    std::fputs("exits_at_once.exe: not an updater\n", stderr);
    return 3;
}
