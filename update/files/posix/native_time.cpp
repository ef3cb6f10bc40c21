#include "update/files/native_time.h"

bool LocalTime(std::time_t time, std::tm& local)
{
    return ::localtime_r(&time, &local) != nullptr;
}
