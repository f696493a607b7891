#include "services/single_instance_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "services/single_instance_protocol.h"

namespace platform::single_instance {
namespace {

// A crashed copy cannot hold the lock (the kernel drops it with the process); a live holder only
// runs bounded steps, so a wait longer than this means something is wrong with the machine.
constexpr std::chrono::seconds LOCK_WAIT{15};
constexpr std::chrono::milliseconds LOCK_RETRY{10};
constexpr int CLAIM_ATTEMPTS = 3;

Error system_error(std::string what, int error_number) {
  return make_error(ErrorKind::io, std::move(what) + ": " + std::strerror(error_number));
}

Error refused(const std::filesystem::path& dir, std::string why) {
  return make_error(ErrorKind::failed,
                    "single-instance directory " + dir.string() + " refused: " + std::move(why));
}

bool valid_identifier(std::string_view identifier) {
  if (identifier.empty() || identifier.size() > 64 || identifier == "." || identifier == "..") {
    return false;
  }
  for (const char c : identifier) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Whoever may write into the runtime folder could take our directory's name first, or swap it
// later: only a folder of this user's that nobody else writes into will do.
bool usable_runtime_dir(const std::optional<std::string>& dir) {
  if (!dir || dir->empty() || (*dir)[0] != '/') return false;
  struct stat st {};
  return ::stat(dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 022) == 0;
}

bool fits_socket_address(const std::filesystem::path& path) {
  return path.native().size() < sizeof(sockaddr_un::sun_path);
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) {
    return make_error(ErrorKind::invalid_input, "socket path too long: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

Result<UniqueFd> new_stream_socket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return system_error("socket", errno);
  return fd;
}

Result<void> set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    return system_error("setsockopt", errno);
  }
  return success();
}

Result<void> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return system_error("sending to the running copy", errno);
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return success();
}

// Once the whole frame is in the socket the launch is the running copy's: a copy that does not
// answer in time (stopped, or busy) still reads it when it runs again. Only a copy that closes
// without the acknowledgement has turned it down.
Claim wait_for_ack(int fd) {
  char byte = 0;
  for (;;) {
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Forwarded{};
    if (got < 0) return Unreached{system_error("waiting for the running copy", errno).message};
    if (got == 0 || byte != ACK_BYTE) return Unreached{"the running copy refused the launch"};
    return Forwarded{};
  }
}

// A `connected` peer is a copy of this user; `occupied` is anything else at the path (a stale
// socket, a file, a directory, a dangling link, another user's socket), `vacant` nothing at all.
enum class ConnectStatus { connected, vacant, occupied, unreachable };
struct Connection {
  ConnectStatus status = ConnectStatus::vacant;
  UniqueFd fd;
  std::string why;  // of `unreachable`
};

bool names_no_listener(int error_number) {
  switch (error_number) {
    case ECONNREFUSED:
    case ENOENT:
    case ELOOP:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case EPROTOTYPE:
      return true;
    default:
      return false;
  }
}

Result<Connection> connect_endpoint(const std::filesystem::path& path,
                                    std::chrono::milliseconds timeout) {
  auto address = socket_address(path);
  if (!address) return address.error();
  auto fd = new_stream_socket();
  if (!fd) return fd.error();
  // The send time-out also bounds a connect that waits for room in a full backlog.
  if (auto set = set_timeouts(fd->get(), timeout); !set) return set.error();
  int rc = 0;
  do {
    rc = ::connect(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    auto uid = peer_uid(fd->get());
    if (!uid) return uid.error();
    // The directory already keeps other users out; this also catches a socket some other user
    // managed to put there by other means.
    if (*uid != ::geteuid()) return Connection{ConnectStatus::occupied, {}, {}};
    return Connection{ConnectStatus::connected, std::move(fd).value(), {}};
  }
  const int error_number = errno;
  if (error_number == EAGAIN || error_number == ETIMEDOUT) {
    return Connection{ConnectStatus::unreachable,
                      {},
                      system_error("connecting to " + path.string(), error_number).message};
  }
  if (!names_no_listener(error_number)) {
    return system_error("connecting to " + path.string(), error_number);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    return Connection{ConnectStatus::vacant, {}, {}};
  }
  return Connection{ConnectStatus::occupied, {}, {}};
}

Claim hand_over(const UniqueFd& fd, const std::function<Result<std::string>()>& make_frame) {
  auto frame = make_frame();
  if (!frame) return Unreached{frame.error().message};
  if (auto sent = send_all(fd.get(), *frame); !sent) return Unreached{sent.error().message};
  return wait_for_ack(fd.get());
}

// Whatever sits at `path`, in a directory only this user can enter, that is not what belongs
// there: a file, a link or an empty directory is removed; a directory with something in it is
// moved into a new directory beside it rather than emptied, since it was not made by this code.
Result<void> move_out_of_the_way(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return success();
    return system_error("stat " + path.string(), errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return success();
    return system_error("removing " + path.string(), errno);
  }
  if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return success();
  std::string aside =
      (path.parent_path() / ("." + path.filename().string() + ".old-XXXXXX")).string();
  if (::mkdtemp(aside.data()) == nullptr) {
    return system_error("making room beside " + path.string(), errno);
  }
  const std::filesystem::path target = std::filesystem::path(aside) / path.filename();
  if (::rename(path.c_str(), target.c_str()) != 0) {
    const int error_number = errno;
    ::rmdir(aside.c_str());
    if (error_number == ENOENT) return success();
    return system_error("moving " + path.string() + " out of the way", error_number);
  }
  return success();
}

bool is_regular(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Non-blocking, so a FIFO put at the path cannot hold the start in open(2); only a regular
// file will do, and anything else there is moved out of the way once.
Result<UniqueFd> open_lock_file(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (fd.valid() && is_regular(fd.get())) return fd;
    if (!fd.valid() && errno != EISDIR && errno != ELOOP && errno != ENXIO) {
      return system_error("opening " + path.string(), errno);
    }
    fd = UniqueFd();
    if (auto moved = move_out_of_the_way(path); !moved) return moved.error();
  }
  return make_error(ErrorKind::failed, path.string() + " is not a regular file");
}

// Serialises "connect, else replace the socket and listen" between copies of this user.
class EndpointLock {
 public:
  // Nothing when another copy holds the lock past the wait.
  static Result<std::optional<EndpointLock>> acquire(const std::filesystem::path& lock_path) {
    auto fd = open_lock_file(lock_path);
    if (!fd) return fd.error();
    const auto deadline = std::chrono::steady_clock::now() + LOCK_WAIT;
    while (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR)
        return system_error("locking " + lock_path.string(), errno);
      if (std::chrono::steady_clock::now() >= deadline) return std::optional<EndpointLock>{};
      // flock has no timed form; the holder's steps are short and bounded, so a short retry
      // keeps the wait bounded without a thread or a signal.
      std::this_thread::sleep_for(LOCK_RETRY);
    }
    return std::optional<EndpointLock>(EndpointLock(std::move(fd).value()));
  }

 private:
  explicit EndpointLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it drops the lock
};

Unreached held_too_long(const std::filesystem::path& lock_path) {
  return Unreached{"another copy holds " + lock_path.string() + " too long"};
}

struct BindOutcome {
  std::optional<Listening> listening;  // empty: the address is taken
};

Result<BindOutcome> bind_and_listen(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return address.error();
  auto fd = new_stream_socket();
  if (!fd) return fd.error();
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0) {
    if (errno == EADDRINUSE) return BindOutcome{};
    return system_error("binding " + path.string(), errno);
  }
  if (::listen(fd->get(), SOMAXCONN) != 0)
    return system_error("listening on " + path.string(), errno);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return system_error("stat " + path.string(), errno);
  return BindOutcome{Listening{std::move(fd).value(), FileIdentity{st.st_dev, st.st_ino}, path}};
}

constexpr const char* RECORD_FOLDER = "single-instance";
constexpr const char* RECORD_FILE = "endpoint-dir";
constexpr std::size_t RECORD_MAX = 4096;

Error no_private_place(const std::string& why) {
  return make_error(ErrorKind::unsupported,
                    "no private place for the single-instance socket: " + why);
}

std::string socket_name_of(const std::string& name) {
  return name + ".sock";
}

// A real directory of this user that only this user can enter, as it stands (nothing created).
bool is_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// `<runtime_dir>/<name>`, when this copy's runtime folder will do.
std::optional<std::filesystem::path> runtime_place(const std::string& name,
                                                   const EndpointLocation& location) {
  if (!usable_runtime_dir(location.runtime_dir)) return std::nullopt;
  const std::filesystem::path dir = std::filesystem::path(*location.runtime_dir) / name;
  // A directory there that is not ours alone is left as it is: it sends us elsewhere, it does
  // not stop the start.
  if (!fits_socket_address(dir / socket_name_of(name)) || !ensure_private_dir(dir)) {
    return std::nullopt;
  }
  return dir;
}

// A recorded directory is only used while it is still ours alone, in one of the two forms this
// code makes: a fallback directory, or the directory in a runtime folder where a copy listened.
// A temporary-files cleaner may have removed it, and another user may have made one under its
// name since.
bool acceptable_recorded_dir(const std::filesystem::path& dir, const std::string& name,
                             const EndpointLocation& location) {
  if (!dir.is_absolute() || dir != dir.lexically_normal() ||
      !fits_socket_address(dir / socket_name_of(name)) || !is_private_dir(dir)) {
    return false;
  }
  const std::string leaf = dir.filename().string();
  if (dir.parent_path() == location.fallback_base && leaf.starts_with(name + "-")) return true;
  return leaf == name && usable_runtime_dir(dir.parent_path().string());
}

// The record as a regular file holds it. Read without blocking, like the window-state file: a
// FIFO at the path would hold the start in open(2). Anything but a regular file reads as no
// record, and writing the record replaces it.
std::optional<std::filesystem::path> read_record(const std::filesystem::path& record) {
  const UniqueFd fd(::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<unsigned long long>(st.st_size) > RECORD_MAX) {
    return std::nullopt;
  }
  std::string text(RECORD_MAX, '\0');
  ssize_t got = 0;
  do {
    got = ::read(fd.get(), text.data(), text.size());
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(got));
  return std::filesystem::path(text);
}

Result<void> write_all(int fd, std::string_view bytes, const std::string& what) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return system_error("writing " + what, written < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return success();
}

// rename(2) replaces anything at `to` but a directory, which is moved out of the way first.
Result<void> rename_into_place(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return success();
  if (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) {
    if (auto moved = move_out_of_the_way(to); !moved) return moved.error();
    if (::rename(from.c_str(), to.c_str()) == 0) return success();
  }
  return system_error("renaming " + from.string(), errno);
}

Result<void> write_record(const std::filesystem::path& record, const std::filesystem::path& dir) {
  // Written aside under a fresh name and renamed, so a copy that reads the record never sees half
  // a path, and nothing left at a fixed name can hold up the write.
  std::string temporary =
      (record.parent_path() / ("." + record.filename().string() + ".XXXXXX")).string();
  const UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) return system_error("creating a file beside " + record.string(), errno);
  auto written = write_all(fd.get(), dir.native(), temporary);
  if (written) written = rename_into_place(temporary, record);
  if (!written) ::unlink(temporary.c_str());
  return written;
}

// The folder `<record_base>/<name>/single-instance/`, held locked: every copy of this user with
// that cache folder meets there, whatever its runtime folder, and two copies starting at once
// take their turns.
class RecordFolder {
 public:
  static Result<std::variant<RecordFolder, Unreached>> open(const std::string& name,
                                                            const EndpointLocation& location) {
    if (!location.record_base || !location.record_base->is_absolute()) {
      return no_private_place("no folder of this user's own to record it in");
    }
    const std::filesystem::path folder = *location.record_base / name / RECORD_FOLDER;
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) {
      return no_private_place("creating " + folder.parent_path().string() + ": " + error.message());
    }
    if (auto made = ensure_private_dir(folder); !made) {
      return no_private_place(made.error().message);
    }
    const std::filesystem::path lock_path = folder / (std::string(RECORD_FILE) + ".lock");
    auto lock = EndpointLock::acquire(lock_path);
    if (!lock) return no_private_place(lock.error().message);
    if (!*lock) return std::variant<RecordFolder, Unreached>(held_too_long(lock_path));
    return std::variant<RecordFolder, Unreached>(RecordFolder(folder, std::move(**lock)));
  }

  std::optional<std::filesystem::path> recorded_dir(const std::string& name,
                                                    const EndpointLocation& location) const {
    auto dir = read_record(record());
    if (!dir || !acceptable_recorded_dir(*dir, name, location)) return std::nullopt;
    return dir;
  }

  Result<void> record_dir(const std::filesystem::path& dir) const {
    return write_record(record(), dir);
  }

  // A directory of an unguessable name under `fallback_base`, recorded at once: a name another
  // user cannot guess, so cannot take first.
  Result<std::filesystem::path> make_fallback_dir(const std::string& name,
                                                  const EndpointLocation& location) const {
    std::string made = (location.fallback_base / (name + "-XXXXXX")).string();
    if (::mkdtemp(made.data()) == nullptr) {
      return no_private_place(
          system_error("making a directory in " + location.fallback_base.string(), errno).message);
    }
    const std::filesystem::path dir = made;
    if (!fits_socket_address(dir / socket_name_of(name))) {
      ::rmdir(made.c_str());
      return no_private_place("too long a path: " + (dir / socket_name_of(name)).string());
    }
    if (auto written = record_dir(dir); !written) {
      ::rmdir(made.c_str());
      return no_private_place(written.error().message);
    }
    return dir;
  }

 private:
  RecordFolder(std::filesystem::path folder, EndpointLock lock)
      : folder_(std::move(folder)), lock_(std::move(lock)) {}
  std::filesystem::path record() const { return folder_ / RECORD_FILE; }

  std::filesystem::path folder_;
  EndpointLock lock_;
};

// Where this copy listens when no copy answers: its runtime folder, else the recorded fallback
// directory, else a new one.
Result<std::filesystem::path> own_dir(const std::string& name, const EndpointLocation& location,
                                      const std::optional<std::filesystem::path>& runtime,
                                      const RecordFolder* record,
                                      const std::optional<std::filesystem::path>& recorded) {
  if (runtime) return *runtime;
  if (recorded) return *recorded;
  if (record == nullptr) return no_private_place("no folder of this user's own to record it in");
  return record->make_fallback_dir(name, location);
}

// A copy listening where the record says, while this copy's own place is elsewhere. Nothing found
// there is touched: that place is a copy's with another runtime folder, and it clears its own.
Result<std::optional<Claim>> reach_recorded_copy(
    const std::filesystem::path& socket_path,
    const std::function<Result<std::string>()>& make_frame, std::chrono::milliseconds timeout) {
  auto connection = connect_endpoint(socket_path, timeout);
  if (!connection) return connection.error();
  if (connection->status == ConnectStatus::unreachable) {
    return std::optional<Claim>(Unreached{connection->why});
  }
  if (connection->status != ConnectStatus::connected) return std::optional<Claim>{};
  return std::optional<Claim>(hand_over(connection->fd, make_frame));
}

}  // namespace

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return system_error("creating " + dir.string(), errno);
  }
  // Checked and changed through one descriptor of the directory itself, never through a link.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ELOOP || errno == ENOTDIR) return refused(dir, "not a directory");
    return system_error("opening " + dir.string(), errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_error("stat " + dir.string(), errno);
  if (st.st_uid != ::geteuid()) return refused(dir, "owned by another user");
  if ((st.st_mode & 022) != 0) return refused(dir, "other users could write into it");
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
    return system_error("closing " + dir.string() + " to other users", errno);
  }
  return success();
}

Result<std::filesystem::path> prepare_socket_path(std::string_view identifier,
                                                  const EndpointLocation& location) {
  if (!valid_identifier(identifier)) {
    return make_error(ErrorKind::invalid_input,
                      "identifier unfit for a socket name: \"" + std::string(identifier) + "\"");
  }
  const std::string name(identifier);
  if (auto runtime = runtime_place(name, location)) return *runtime / socket_name_of(name);
  auto folder = RecordFolder::open(name, location);
  if (!folder) return folder.error();
  if (const auto* unreached = std::get_if<Unreached>(&*folder)) {
    return make_error(ErrorKind::failed, unreached->why);
  }
  const auto& record = std::get<RecordFolder>(*folder);
  auto dir = own_dir(name, location, std::nullopt, &record, record.recorded_dir(name, location));
  if (!dir) return dir.error();
  return *dir / socket_name_of(name);
}

Result<Claim> claim_place(std::string_view identifier, const EndpointLocation& location,
                          const std::function<Result<std::string>()>& make_frame,
                          std::chrono::milliseconds timeout) {
  if (!valid_identifier(identifier)) {
    return make_error(ErrorKind::invalid_input,
                      "identifier unfit for a socket name: \"" + std::string(identifier) + "\"");
  }
  const std::string name(identifier);
  const std::string socket_name = socket_name_of(name);
  auto folder = RecordFolder::open(name, location);
  if (folder) {
    if (auto* unreached = std::get_if<Unreached>(&*folder)) return Claim(std::move(*unreached));
  }
  const RecordFolder* record = folder ? &std::get<RecordFolder>(*folder) : nullptr;
  const auto runtime = runtime_place(name, location);
  // Without a record, a copy with a runtime folder still meets the copies that share it.
  if (!runtime && record == nullptr) return folder.error();
  const auto recorded = record ? record->recorded_dir(name, location) : std::nullopt;
  if (recorded && recorded != runtime) {
    auto reached = reach_recorded_copy(*recorded / socket_name, make_frame, timeout);
    if (!reached) return reached.error();
    if (*reached) return std::move(**reached);
  }
  auto dir = own_dir(name, location, runtime, record, recorded);
  if (!dir) return dir.error();
  auto claim = claim_endpoint(*dir / socket_name, make_frame, timeout);
  if (claim && std::holds_alternative<Listening>(*claim) && record && recorded != *dir) {
    // Not recorded, this copy is still found by those sharing its runtime folder.
    (void)record->record_dir(*dir);
  }
  return claim;
}

Result<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return system_error("SO_PEERCRED", errno);
  }
  return credentials.uid;
}

Result<std::optional<Forwarded>> forward_to_running_copy(const std::filesystem::path& socket_path,
                                                         std::string_view frame,
                                                         std::chrono::milliseconds timeout) {
  auto connection = connect_endpoint(socket_path, timeout);
  if (!connection) return connection.error();
  if (connection->status == ConnectStatus::unreachable) {
    return make_error(ErrorKind::failed, connection->why);
  }
  if (connection->status != ConnectStatus::connected) return std::optional<Forwarded>{};
  const Claim handed =
      hand_over(connection->fd, [frame]() -> Result<std::string> { return std::string(frame); });
  if (const auto* unreached = std::get_if<Unreached>(&handed)) {
    return make_error(ErrorKind::failed, unreached->why);
  }
  return std::optional<Forwarded>(Forwarded{});
}

Result<Claim> claim_endpoint(const std::filesystem::path& socket_path,
                             const std::function<Result<std::string>()>& make_frame,
                             std::chrono::milliseconds timeout) {
  const std::filesystem::path lock_path = socket_path.string() + ".lock";
  auto lock = EndpointLock::acquire(lock_path);
  if (!lock) return lock.error();
  if (!*lock) return Claim(held_too_long(lock_path));
  for (int attempt = 0; attempt < CLAIM_ATTEMPTS; ++attempt) {
    auto connection = connect_endpoint(socket_path, timeout);
    if (!connection) return connection.error();
    switch (connection->status) {
      case ConnectStatus::connected:
        return hand_over(connection->fd, make_frame);
      case ConnectStatus::unreachable:
        return Claim(Unreached{connection->why});
      case ConnectStatus::occupied:
        // Nobody of this user listens on what is there: a socket file left behind by a copy that
        // crashed, or anything else in the way.
        if (auto moved = move_out_of_the_way(socket_path); !moved) return moved.error();
        break;
      case ConnectStatus::vacant:
        break;
    }
    auto bound = bind_and_listen(socket_path);
    if (!bound) return bound.error();
    if (bound->listening) return Claim(std::move(*bound->listening));
    // Taken between our connect and bind by a copy that does not take the lock: ask it again.
  }
  return make_error(ErrorKind::failed, "the single-instance socket " + socket_path.string() +
                                           " stays taken but nobody answers on it");
}

void remove_own_socket(const std::filesystem::path& socket_path,
                       const FileIdentity& identity) noexcept {
  struct stat st {};
  if (::lstat(socket_path.c_str(), &st) != 0) return;
  if (st.st_dev == identity.device && st.st_ino == identity.inode) ::unlink(socket_path.c_str());
}

}  // namespace platform::single_instance
