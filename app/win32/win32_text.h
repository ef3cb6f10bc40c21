#pragma once

// The UTF-8 <-> UTF-16 conversion of the whole program (WideFromUtf8, Utf8FromWide) is the files layer's.
#include "update/files/utf16.h"

#include <string>

// The system's text for an error code (GetLastError), UTF-8, without the line end it comes with.
std::string SystemErrorText(unsigned long nError);
