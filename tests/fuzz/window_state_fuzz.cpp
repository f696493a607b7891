// The window-state reader on whatever the file holds: it never crashes, and a state it accepts is
// written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "services/window_state_file.h"

using namespace platform::window_state;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto states = parse_window_state(text);
  if (!states) return 0;
  const auto again = parse_window_state(serialize_window_state(*states));
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *states);
  return 0;
}
