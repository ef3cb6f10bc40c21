#pragma once

#include "update/files/native_file.h"

#include <windows.h>

// Nanoseconds since 1970 of a Win32 time (100 ns steps since 1601), and back.
int64_t NanosecondsOf(LARGE_INTEGER time);
int64_t NanosecondsOf(FILETIME time);
FILETIME FileTimeOfSeconds(int64_t nSeconds);

// What the platform layer reports of an open handle; false, errno set, when it cannot be told.
bool FileInfoOfHandle(HANDLE hFile, CFileInfo& info);
