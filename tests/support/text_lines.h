#pragma once

#include <string>
#include <vector>

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& strText);
