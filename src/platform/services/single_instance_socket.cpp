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

Result<void> wait_for_ack(int fd) {
  char byte = 0;
  for (;;) {
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return make_error(ErrorKind::failed, "the running copy did not acknowledge in time");
    }
    if (got < 0) return system_error("waiting for the running copy", errno);
    if (got == 0 || byte != ACK_BYTE) {
      return make_error(ErrorKind::failed, "the running copy refused the launch message");
    }
    return success();
  }
}

enum class ConnectStatus { connected, absent, stale };
struct Connection {
  ConnectStatus status = ConnectStatus::absent;
  UniqueFd fd;
};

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
  if (rc == 0) return Connection{ConnectStatus::connected, std::move(fd).value()};
  if (errno == ENOENT) return Connection{ConnectStatus::absent, {}};
  if (errno == ECONNREFUSED) return Connection{ConnectStatus::stale, {}};
  return system_error("connecting to " + path.string(), errno);
}

Result<std::optional<Forwarded>> forward_over(Connection connection, std::string_view frame) {
  const int fd = connection.fd.get();
  // The directory already keeps other users out; this also catches a socket some other user
  // managed to put there by other means.
  auto uid = peer_uid(fd);
  if (!uid) return uid.error();
  if (*uid != ::geteuid()) {
    return make_error(ErrorKind::failed, "the listening copy belongs to another user");
  }
  if (auto sent = send_all(fd, frame); !sent) return sent.error();
  if (auto acked = wait_for_ack(fd); !acked) return acked.error();
  return std::optional<Forwarded>(Forwarded{});
}

// Serialises "connect, else replace the socket and listen" between copies of this user.
class EndpointLock {
 public:
  static Result<EndpointLock> acquire(const std::filesystem::path& lock_path) {
    UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return system_error("opening " + lock_path.string(), errno);
    const auto deadline = std::chrono::steady_clock::now() + LOCK_WAIT;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR)
        return system_error("locking " + lock_path.string(), errno);
      if (std::chrono::steady_clock::now() >= deadline) {
        return make_error(ErrorKind::failed,
                          "another copy holds " + lock_path.string() + " too long");
      }
      // flock has no timed form; the holder's steps are short and bounded, so a short retry
      // keeps the wait bounded without a thread or a signal.
      std::this_thread::sleep_for(LOCK_RETRY);
    }
    return EndpointLock(std::move(fd));
  }

 private:
  explicit EndpointLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it drops the lock
};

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
  return BindOutcome{Listening{std::move(fd).value(), FileIdentity{st.st_dev, st.st_ino}}};
}

}  // namespace

namespace {

constexpr const char* RECORD_FOLDER = "single-instance";
constexpr const char* RECORD_FILE = "endpoint-dir";
constexpr std::size_t RECORD_MAX = 4096;

Error no_private_place(const std::string& why) {
  return make_error(ErrorKind::unsupported,
                    "no private place for the single-instance socket: " + why);
}

// A real directory of this user that only this user can enter, as it stands (nothing created).
bool is_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// The directory an earlier start recorded, while it is still ours alone. A temporary-files
// cleaner may have removed it, and another user may have made one under its name since.
std::optional<std::filesystem::path> recorded_dir(const std::filesystem::path& record,
                                                  const std::filesystem::path& base,
                                                  const std::string& prefix) {
  UniqueFd fd(::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text(RECORD_MAX, '\0');
  const ssize_t got = ::read(fd.get(), text.data(), text.size());
  if (got <= 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(got));
  const std::filesystem::path dir = text;
  if (dir.parent_path() != base || !dir.filename().string().starts_with(prefix) ||
      !is_private_dir(dir)) {
    return std::nullopt;
  }
  return dir;
}

Result<void> write_record(const std::filesystem::path& record, const std::filesystem::path& dir) {
  // Written aside and renamed, so a copy that reads the record never sees half a path.
  const std::filesystem::path temporary = record.string() + ".new";
  UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return system_error("creating " + temporary.string(), errno);
  const std::string& text = dir.native();
  if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return system_error("writing " + temporary.string(), errno);
  }
  if (::rename(temporary.c_str(), record.c_str()) != 0) {
    return system_error("renaming " + temporary.string(), errno);
  }
  return success();
}

// A directory of an unguessable name under `fallback_base`, kept across starts by a record in
// this user's cache folder, so every copy of this user meets in the same one.
Result<std::filesystem::path> recorded_private_dir(const std::string& name,
                                                   const EndpointLocation& location) {
  if (!location.record_base || !location.record_base->is_absolute()) {
    return no_private_place("no folder of this user's own to record it in");
  }
  const std::filesystem::path folder = *location.record_base / name / RECORD_FOLDER;
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  if (error)
    return no_private_place("creating " + folder.parent_path().string() + ": " + error.message());
  if (auto made = ensure_private_dir(folder); !made) return no_private_place(made.error().message);
  // Two copies starting at once would otherwise each make and record a directory of their own,
  // and each listen where the other never looks.
  auto lock = EndpointLock::acquire(folder / (std::string(RECORD_FILE) + ".lock"));
  if (!lock) return lock.error();
  const std::filesystem::path record = folder / RECORD_FILE;
  const std::string prefix = name + "-";
  if (auto dir = recorded_dir(record, location.fallback_base, prefix)) return *dir;
  std::string made = (location.fallback_base / (prefix + "XXXXXX")).string();
  if (::mkdtemp(made.data()) == nullptr) {
    return no_private_place(
        system_error("making a directory in " + location.fallback_base.string(), errno).message);
  }
  if (auto written = write_record(record, made); !written) {
    ::rmdir(made.c_str());
    return no_private_place(written.error().message);
  }
  return std::filesystem::path(made);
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
  const std::string socket_name = name + ".sock";
  if (usable_runtime_dir(location.runtime_dir)) {
    const std::filesystem::path dir = std::filesystem::path(*location.runtime_dir) / name;
    // A directory there that is not ours alone is left as it is: it sends us elsewhere, it does
    // not stop the start.
    if (fits_socket_address(dir / socket_name) && ensure_private_dir(dir)) {
      return dir / socket_name;
    }
  }
  auto dir = recorded_private_dir(name, location);
  if (!dir) return dir.error();
  std::filesystem::path socket = *dir / socket_name;
  if (!fits_socket_address(socket)) return no_private_place("too long a path: " + socket.string());
  return socket;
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
  if (connection->status != ConnectStatus::connected) return std::optional<Forwarded>{};
  return forward_over(std::move(connection).value(), frame);
}

Result<std::variant<Listening, Forwarded>> claim_endpoint(
    const std::filesystem::path& socket_path,
    const std::function<Result<std::string>()>& make_frame, std::chrono::milliseconds timeout) {
  auto lock = EndpointLock::acquire(socket_path.string() + ".lock");
  if (!lock) return lock.error();
  for (int attempt = 0; attempt < CLAIM_ATTEMPTS; ++attempt) {
    auto connection = connect_endpoint(socket_path, timeout);
    if (!connection) return connection.error();
    if (connection->status == ConnectStatus::connected) {
      auto frame = make_frame();
      if (!frame) return frame.error();
      auto forwarded = forward_over(std::move(connection).value(), *frame);
      if (!forwarded) return forwarded.error();
      return std::variant<Listening, Forwarded>(Forwarded{});
    }
    // Nobody listens on a socket file left behind by a copy that crashed.
    if (connection->status == ConnectStatus::stale && ::unlink(socket_path.c_str()) != 0 &&
        errno != ENOENT) {
      return system_error("removing the stale socket " + socket_path.string(), errno);
    }
    auto bound = bind_and_listen(socket_path);
    if (!bound) return bound.error();
    if (bound->listening) return std::variant<Listening, Forwarded>(std::move(*bound->listening));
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
