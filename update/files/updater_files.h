#pragma once

#include <string_view>

// The updater's own program files as a signed release carries them, at the top of the folder and each platform's
// under its own name, and the names the program keeps beside the running program while it swaps it for a new one.

// The Windows program, one file with its window in it.
constexpr const char* kWindowsUpdaterName = "ZentorUpdate.exe";
// The Linux program, and the window library it loads from its own folder (built together: one is of no use with
// the other of another build).
constexpr const char* kLinuxUpdaterName = "ZentorUpdate";
constexpr const char* kLinuxWindowLibraryName = "libzentorupdate_window.so";

// What this build takes from a release: its platform's program and, on Linux, the window library (empty on
// Windows, where the window is part of the program).
#if defined(_WIN32)
constexpr const char* kOwnUpdaterName = kWindowsUpdaterName;
constexpr const char* kOwnWindowLibraryName = "";
#else
constexpr const char* kOwnUpdaterName = kLinuxUpdaterName;
constexpr const char* kOwnWindowLibraryName = kLinuxWindowLibraryName;
#endif
constexpr bool kHasOwnWindowLibrary = kOwnWindowLibraryName[0] != '\0';

// Whether a top-folder name is one of the updater's program files of any platform, compared as a Windows folder
// compares names (WindowsNameKey: letter case, trailing dots and spaces): the files a signed pack run publishes.
bool IsUpdaterProgramName(std::string_view name);
// Whether a name (no folder in it) names updaterName, one of those, in a Windows folder.
bool IsUpdaterFileName(std::string_view name, std::string_view updaterName);

// The names the program keeps in the top folder while it swaps the running program for a new one (all begin with
// ".zentorupdate.", kOwnTopFolderPrefix, so no pack run publishes them and no update installs over them):
// the record of a swap under way, which the next start reads to finish it;
constexpr const char* kSwapRecordName = ".zentorupdate.swap";
// the new program and window library, verified, before they take their places;
// the old ones, kept until the new program has started (on Windows the running program's file itself, renamed
// aside: a running program can be renamed there but not replaced or removed).
constexpr const char* kWindowsNewProgramName = ".zentorupdate.new-program.exe";
constexpr const char* kWindowsOldProgramName = ".zentorupdate.old-program.exe";
constexpr const char* kLinuxNewProgramName = ".zentorupdate.new-program";
constexpr const char* kLinuxOldProgramName = ".zentorupdate.old-program";
#if defined(_WIN32)
constexpr const char* kNewProgramName = kWindowsNewProgramName;
constexpr const char* kOldProgramName = kWindowsOldProgramName;
#else
constexpr const char* kNewProgramName = kLinuxNewProgramName;
constexpr const char* kOldProgramName = kLinuxOldProgramName;
#endif
constexpr const char* kNewLibraryName = ".zentorupdate.new-library.so";
constexpr const char* kOldLibraryName = ".zentorupdate.old-library.so";
