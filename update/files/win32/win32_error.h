#pragma once

#include <windows.h>

// Win32 errors told in errno's words, so the messages made from errno read the same on every platform.
int ErrnoOfWin32(DWORD dwError);
// Sets errno from GetLastError(); returns false, for "return Fail();".
bool FailWithLastError();

// Whether an error means another program holds the file open without sharing it (an antivirus scanner, an
// editor, the running game).
bool IsInUseError(DWORD dwError);

// Runs attempt until it succeeds or fails for another reason than the file being in use; a file in use is
// retried for a short while (about two seconds), then reported with errno EBUSY. attempt returns whether it
// succeeded and leaves GetLastError() set when it did not.
template <typename TAttempt> bool RetryWhileInUse(TAttempt attempt)
{
    constexpr int kAttempts = 20;
    constexpr DWORD kPauseMs = 100;
    for (int i = 0;; ++i)
    {
        if (attempt())
        {
            return true;
        }
        const DWORD dwError = GetLastError();
        if (!IsInUseError(dwError) || i + 1 == kAttempts)
        {
            SetLastError(dwError);
            return FailWithLastError();
        }
        Sleep(kPauseMs);
    }
}
