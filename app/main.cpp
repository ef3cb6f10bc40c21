// ZentorUpdate: the window, or with -console the same run without one.
#include <cstdio>

int main()
{
    std::fprintf(stderr, "ZentorUpdate: nothing to run yet\n");
    return 2;
}
