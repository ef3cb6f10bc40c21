// A Windows program that keeps a file open as an editor or a virus scanner may: read access, sharing reading only
// (no FILE_SHARE_WRITE, no FILE_SHARE_DELETE), so nobody may replace or remove it meanwhile. It prints one line
// once the file is held and lets go when a stop file appears (or after five minutes, so it never outlives a test).
// Without a file to hold it only runs, as a started game does. With -fault-as-a-thread-ends it prints the
// updater's closing line and then faults on a thread of its own as that thread ends, as a crash the wine tests
// must notice looks.
//
//   hold_file.exe STOPFILE [FILE]
//   hold_file.exe -fault-as-a-thread-ends

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <thread>

int wmain(int argc, wchar_t** argv)
{
    if (argc == 2 && std::wcscmp(argv[1], L"-fault-as-a-thread-ends") == 0)
    {
        std::printf("All files have been updated, hope you have fun.\n");
        std::fflush(stdout);
        std::thread([] { *static_cast<volatile int*>(nullptr) = 1; }).join();
        return 0;
    }
    if (argc < 2 || argc > 3)
    {
        std::fprintf(stderr, "usage: hold_file.exe STOPFILE [FILE]\n");
        return 2;
    }
    HANDLE hHeld = INVALID_HANDLE_VALUE;
    if (argc == 3)
    {
        hHeld =
            CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hHeld == INVALID_HANDLE_VALUE)
        {
            std::fprintf(stderr, "cannot open the file to hold: error %lu\n", GetLastError());
            return 1;
        }
    }
    std::printf("holding\n");
    std::fflush(stdout);
    constexpr DWORD kPollMs = 20;
    constexpr DWORD kLongestMs = 5 * 60 * 1000;
    for (DWORD dwWaited = 0; dwWaited < kLongestMs; dwWaited += kPollMs)
    {
        if (GetFileAttributesW(argv[1]) != INVALID_FILE_ATTRIBUTES)
        {
            break;
        }
        Sleep(kPollMs);
    }
    if (hHeld != INVALID_HANDLE_VALUE)
    {
        CloseHandle(hHeld);
    }
    return 0;
}
