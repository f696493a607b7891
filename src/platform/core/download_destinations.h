// Where an ordinary download goes in its folder: a free name, never one that something occupies
// or that another download under way was given.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>

namespace platform {

// `path` when nothing exists or is `held` there (not even a dangling link), else the first free
// "stem (n).ext" beside it, every name at most `name_max` bytes (the stem cut at a character).
// Nothing when a look-up fails for another reason than absence: no free name can be known there.
std::optional<std::filesystem::path> unused_destination(
    const std::filesystem::path& path, std::size_t name_max,
    const std::set<std::filesystem::path>& held = {});

// The destinations handed to downloads still under way (one thread only). An engine may make a
// download's file only once it writes, so two downloads of one name asked for together would
// otherwise both be sent to the same free path, and the second fail.
class DownloadDestinations {
 public:
  explicit DownloadDestinations(std::size_t name_max) : name_max_(name_max) {}

  // A free destination for `path` that no download under way holds; held until `release`.
  std::optional<std::filesystem::path> take(const std::filesystem::path& path);
  void release(const std::filesystem::path& path);

 private:
  std::size_t name_max_;
  std::set<std::filesystem::path> held_;
};

}  // namespace platform
