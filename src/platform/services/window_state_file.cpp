/*
 * Reads, checks, writes and serialises saved window states. parse_window_state turns JSON text
 * into a map from label to state, and refuses the whole text if any entry has a field missing, of
 * the wrong type or out of range. serialize_window_state writes the same eight fields back.
 * read_file opens the path without following links or blocking, requires a regular file within the
 * size cap, and reads it whole. write_file_atomically fills a TemporaryFile beside the target,
 * then in order flushes it, closes it, renames it over the target and flushes the directory.
 */
#include "services/window_state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/unique_fd.h"

namespace platform::window_state {
namespace {

// Larger than any real screen; a bigger value comes from a damaged or foreign file.
constexpr long long MAX_EXTENT = 1 << 16;
// A window-state file is a few hundred bytes a window; anything far larger is not ours.
constexpr std::size_t MAX_FILE_SIZE = 1 << 20;

Error corrupt(std::string why) {
  return make_error(ErrorKind::invalid_input, "window-state file: " + std::move(why));
}

Error system_error(std::string what, int error_number) {
  return make_error(ErrorKind::io, std::move(what) + ": " + std::strerror(error_number));
}

// Unsigned JSON integers are clamped to the largest long long before the range check, so a value
// such as 2^64-1 becomes LLONG_MAX and the high bound refuses it rather than it wrapping negative.
// A missing key, a non-integer (5.0 included) or an out-of-range value all yield nothing.
std::optional<long long> integer_field(const nlohmann::json& entry, const char* key, long long low,
                                       long long high) {
  const auto found = entry.find(key);
  if (found == entry.end() || !found->is_number_integer()) return std::nullopt;
  const long long value =
      found->is_number_unsigned()
          ? static_cast<long long>(std::min<std::uint64_t>(found->get<std::uint64_t>(),
                                                           std::numeric_limits<long long>::max()))
          : found->get<long long>();
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::optional<bool> bool_field(const nlohmann::json& entry, const char* key) {
  const auto found = entry.find(key);
  if (found == entry.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<WindowState> parse_entry(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto width = integer_field(entry, "width", 1, MAX_EXTENT);
  const auto height = integer_field(entry, "height", 1, MAX_EXTENT);
  const auto x = integer_field(entry, "x", -MAX_EXTENT, MAX_EXTENT);
  const auto y = integer_field(entry, "y", -MAX_EXTENT, MAX_EXTENT);
  const auto maximized = bool_field(entry, "maximized");
  const auto visible = bool_field(entry, "visible");
  const auto decorations = bool_field(entry, "decorations");
  const auto fullscreen = bool_field(entry, "fullscreen");
  if (!width || !height || !x || !y || !maximized || !visible || !decorations || !fullscreen) {
    return std::nullopt;
  }
  // The bounds checked above keep these casts exact: width and height lie in 1..65536 and x, y in
  // -65536..65536, which all fit unsigned and int.
  return WindowState{static_cast<unsigned>(*width),
                     static_cast<unsigned>(*height),
                     static_cast<int>(*x),
                     static_cast<int>(*y),
                     *maximized,
                     *visible,
                     *decorations,
                     *fullscreen};
}

// write may accept only part of the buffer, so this loops until every byte is taken. EINTR
// retries, and a zero return is an error, so a call that makes no progress cannot spin forever. An
// empty write_call falls back to ::write, and errno is read after either call.
Result<void> write_all(int fd, std::string_view bytes, const WriteCall& write_call) {
  while (!bytes.empty()) {
    const ssize_t written = write_call ? write_call(fd, bytes.data(), bytes.size())
                                       : ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return system_error("writing the window-state file", errno);
    if (written == 0)
      return make_error(ErrorKind::io, "writing the window-state file: no progress");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return success();
}

// The temporary file of one save: removed on destruction unless it was renamed into place.
class TemporaryFile {
 public:
  // The template ".name.XXXXXX" sits in the target's own directory, so the later rename stays on
  // one filesystem. mkostemp rewrites the X's in place, which is why it gets a mutable
  // NUL-terminated copy whose final text becomes the path.
  static Result<TemporaryFile> create_beside(const std::filesystem::path& target) {
    std::string name =
        (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) return system_error("creating a temporary file beside " + target.string(), errno);
    return TemporaryFile(fd, std::filesystem::path(buffer.data()));
  }

  // Clearing the source's path stops its destructor from unlinking a file this object now owns.
  TemporaryFile(TemporaryFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
    other.path_.clear();
  }
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  // This runs on every failed save: it closes the descriptor if still open and unlinks the file
  // unless rename_to cleared the path.
  ~TemporaryFile() {
    (void)close_fd();
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  int fd() const { return fd_; }

  Result<void> close_fd() {
    if (fd_ < 0) return success();
    // fd_ becomes -1 before close runs, so the destructor never retries a close that failed.
    const int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0) return system_error("closing the window-state file", errno);
    return success();
  }

  Result<void> rename_to(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return system_error("renaming into " + target.string(), errno);
    }
    // After the rename the temporary name no longer exists, and clearing it keeps the destructor
    // from unlinking anything.
    path_.clear();
    return success();
  }

 private:
  TemporaryFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// Flushing the directory makes the renamed entry durable. errno is saved before close so close
// cannot overwrite it.
Result<void> sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return system_error("opening " + dir.string(), errno);
  const int rc = ::fsync(fd);
  const int error_number = errno;
  ::close(fd);
  if (rc != 0) return system_error("flushing " + dir.string(), error_number);
  return success();
}

// Reads 4096-byte chunks until end of file and checks the cap after each one, so a file that grows
// past the fstat size is still cut off once it exceeds the cap.
Result<std::string> read_all(int fd, const std::filesystem::path& path) {
  std::string contents;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return system_error("reading " + path.string(), errno);
    if (got == 0) return contents;
    contents.append(buffer.data(), static_cast<std::size_t>(got));
    if (contents.size() > MAX_FILE_SIZE) return corrupt(path.string() + " is too large");
  }
}

}  // namespace

Result<WindowStateMap> parse_window_state(std::string_view text) {
  // With exceptions off, malformed text parses to a discarded value, which fails the object check
  // below just as any non-object top level does.
  const auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return corrupt("not a JSON object");
  WindowStateMap states;
  for (const auto& [label, entry] : document.items()) {
    auto state = parse_entry(entry);
    // A single bad entry fails the whole parse, and nothing from earlier entries is returned.
    if (!state) return corrupt("the entry of \"" + label + "\" is incomplete or out of range");
    states.emplace(label, *state);
  }
  return states;
}

std::string serialize_window_state(const WindowStateMap& states) {
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [label, state] : states) {
    document[label] = {{"width", state.width},
                       {"height", state.height},
                       {"x", state.x},
                       {"y", state.y},
                       {"maximized", state.maximized},
                       {"visible", state.visible},
                       {"decorations", state.decorations},
                       {"fullscreen", state.fullscreen}};
  }
  // Two-space indentation; the replace handler puts U+FFFD in place of invalid UTF-8 in labels
  // instead of throwing.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view contents,
                                   const WriteCall& write_call) {
  // A bare file name has an empty parent, so "." serves as the directory for both the temporary
  // file and the directory flush.
  const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  auto file = TemporaryFile::create_beside(dir / target.filename());
  if (!file) return file.error();
  if (auto written = write_all(file->fd(), contents, write_call); !written) return written.error();
  // The data reaches storage before the rename, so the target name never points at a file whose
  // bytes are not yet written.
  if (::fsync(file->fd()) != 0) return system_error("flushing the window-state file", errno);
  if (auto closed = file->close_fd(); !closed) return closed.error();
  if (auto renamed = file->rename_to(target); !renamed) return renamed.error();
  return sync_directory(dir);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  // Whatever sits at the path, start-up must not wait on it: a FIFO would block open(2) and a
  // device read(2) forever, and a symbolic link could make the client read a file it never wrote.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!file.valid()) {
    // Absence is reported as not_found so callers can tell it from a real failure. A symbolic link
    // fails with ELOOP under O_NOFOLLOW and is reported as an io error.
    if (errno == ENOENT) return make_error(ErrorKind::not_found, path.string() + " does not exist");
    return system_error("opening " + path.string(), errno);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return system_error("examining " + path.string(), errno);
  // Because of O_NONBLOCK, opening a FIFO returns at once; this check then refuses it, and any
  // device, before a read could wait.
  if (!S_ISREG(info.st_mode)) return corrupt(path.string() + " is not a regular file");
  // The size reported by fstat is checked before reading, and read_all checks the cap again as
  // bytes arrive.
  if (static_cast<unsigned long long>(info.st_size) > MAX_FILE_SIZE) {
    return corrupt(path.string() + " is too large");
  }
  return read_all(file.get(), path);
}

}  // namespace platform::window_state
