#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The form of a full path that Win32 calls accept beyond MAX_PATH (260 characters, 248 for a folder):
// "\\?\C:\..." or "\\?\UNC\server\share\...", backslashes only. Shorter paths and paths already in that form
// are returned as they are; a long path that is not full (no drive or server) is returned as it is too.
std::wstring ExtendedLengthForm(std::wstring_view path);

// The path to hand to a Win32 call: a long path made full first (from the current folder), then given its
// extended-length form.
std::wstring Win32Path(const std::filesystem::path& path);

// The usual form of a path a Win32 call gave in the extended-length form: "C:\..." for "\\?\C:\...",
// "\\server\share\..." for "\\?\UNC\server\share\...". Other paths, a volume's without a drive letter among them,
// are returned as they are.
std::wstring PlainForm(std::wstring_view path);
