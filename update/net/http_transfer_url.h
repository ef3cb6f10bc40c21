#pragma once

#include <string>
#include <string_view>

// The address a transfer sends. The updater builds its addresses from raw text (a mirror host, a manifest
// path with backslashes), so everything after the host is taken literally: backslashes become '/', and every
// byte that may not stand in a URL path as it is (space, '%', '?', '#', bytes above 127, ...) is
// percent-encoded. The program asks for files, never with a query: a '?' is a byte of a name like any other.
// Scheme and host are kept as they are.
std::string NormaliseTransferUrl(std::string_view strUrl);
