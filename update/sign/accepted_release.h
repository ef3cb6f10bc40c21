#pragma once

#include <cstdint>

// The install folder's record of the release number it last accepted (kAcceptedReleaseFileName in the current
// folder): a later run refuses a release older than it.

// The number the install last accepted; 0 when it has accepted none (or its record is unreadable).
uint64_t ReadAcceptedRelease();

// Records nNumber as the release the install now holds, replacing the earlier record whole. False, errno set,
// when it could not be written (the earlier record then stays as it was).
bool WriteAcceptedRelease(uint64_t nNumber);
