#pragma once

#include "update/files/native_file.h"

#include <windows.h>

// Nanoseconds since 1970 of a Win32 time (100 ns steps since 1601), and back.
int64_t NanosecondsOf(LARGE_INTEGER time);
int64_t NanosecondsOf(FILETIME time);
FILETIME FileTimeOfSeconds(int64_t nSeconds);

// What the platform layer reports of an open handle; false, errno set, when it cannot be told.
bool FileInfoOfHandle(HANDLE hFile, CFileInfo& info);

// What a reparse point on a file or folder is: none, one that stands for another name (a symbolic link, a junction),
// or one that only changes how the data are kept (cloud files, deduplication, compression).
enum class EReparse
{
    None,
    Link,
    Data,
};
// Of the attributes and reparse tag a handle's FileAttributeTagInfo gives.
EReparse ReparseOf(DWORD dwAttributes, DWORD dwTag);
