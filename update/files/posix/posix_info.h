#pragma once

#include "update/files/native_file.h"

#include <sys/stat.h>

// What the platform layer reports of a POSIX stat record.
CFileInfo FileInfoOf(const struct stat& st);
