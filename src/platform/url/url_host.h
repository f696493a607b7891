// The host parser of the URL Standard: IPv6 literals, the IPv4 forms (decimal, octal, hex, fewer
// than four parts), domains through IDNA, and the opaque hosts of other schemes.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::url_detail {

// Returns the host as it serialises (IPv6 in brackets). `special` selects the domain road
// (percent-decode, IDNA, IPv4) over the opaque one.
Result<std::string> parse_host(std::string_view input, bool special);

}  // namespace platform::url_detail
