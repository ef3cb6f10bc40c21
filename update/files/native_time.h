#pragma once

#include <ctime>

// The platform layer's clock (see native_file.h): a time in the local time zone, thread-safe; false when the
// time cannot be told there.
bool LocalTime(std::time_t time, std::tm& local);
