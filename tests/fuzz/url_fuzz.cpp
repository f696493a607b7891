// The URL parser on arbitrary text: it never crashes, and what it serialises parses again to
// the same URL with the same components.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "platform/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = platform::parse_url(text);
  if (!url) return 0;
  const auto again = platform::parse_url(url->as_str());
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->as_str() == url->as_str());
  FUZZ_CHECK(platform::url_scheme(*again) == platform::url_scheme(*url));
  FUZZ_CHECK(platform::url_host_str(*again) == platform::url_host_str(*url));
  FUZZ_CHECK(platform::url_port(*again) == platform::url_port(*url));
  FUZZ_CHECK(platform::url_path(*again) == platform::url_path(*url));
  FUZZ_CHECK(platform::url_query(*again) == platform::url_query(*url));
  FUZZ_CHECK(platform::url_fragment(*again) == platform::url_fragment(*url));
  FUZZ_CHECK(platform::origin_ascii_serialization(platform::url_origin(*again)) ==
             platform::origin_ascii_serialization(platform::url_origin(*url)));
  return 0;
}
