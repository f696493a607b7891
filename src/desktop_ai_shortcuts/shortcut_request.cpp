#include <nlohmann/json.hpp>

#include "ostrevan/desktop_ai_shortcuts/shortcut_dispatch.h"

namespace ostrevan::shortcuts {

std::atomic<std::uint64_t> desktop_shortcut_counter{1};

std::uint64_t epoch_milliseconds(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::string desktop_shortcut_request_json(std::uint64_t at, std::uint64_t id,
                                          DesktopShortcutKind kind) {
  // The object keeps its members ordered by key, which puts them as the page expects them.
  nlohmann::json request = nlohmann::json::object();
  request["at"] = at;
  request["id"] = id;
  request["kind"] = std::string(kind_text(kind));
  return request.dump();
}

}  // namespace ostrevan::shortcuts
