#pragma once

#include <string>

// What a player reads when the install folder refuses a write: the cause in words (a read-only folder or file
// system, a missing permission, a file in use, a full disk, a name too long) and the file concerned.
// strPath is the native or Windows-style path the write was for; nErrno the system's reason.
std::string LocalErrorDetail(int nErrno, const std::string& strPath);

// Whether the system's reason is a full disk (or a quota, or a file size limit); the platform layer's.
bool IsDiskFullErrno(int nErrno);
