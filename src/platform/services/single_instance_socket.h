// The POSIX side of the single-instance service: the private directory that holds the socket, the
// lock that serialises two copies starting at once, and the client that forwards a launch.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/unique_fd.h"
#include "platform/result.h"

namespace platform::single_instance {

using platform::UniqueFd;

// Where the socket may live. First `<runtime_dir>/<identifier>/`, when the runtime folder is this
// user's own, closed to other writers, and short enough for a socket address. Else a directory
// made by `mkdtemp` as `<fallback_base>/<identifier>-XXXXXX` and found again through a record in
// `<record_base>/<identifier>/single-instance/`: a name another user cannot guess, so cannot take
// first. Every directory used is created with mode 0700 and refused unless it is a real directory
// of this user that only this user can enter.
struct EndpointLocation {
  std::optional<std::string> runtime_dir;  // $XDG_RUNTIME_DIR
  std::filesystem::path fallback_base = "/tmp";
  std::optional<std::filesystem::path> record_base;  // this user's cache folder
};

// This copy's own socket path for `identifier`. An `invalid_input` error for an identifier unfit
// for a file name; an `unsupported` one when no private place can be had, where the service runs
// without the single-instance guard rather than not at all.
Result<std::filesystem::path> prepare_socket_path(std::string_view identifier,
                                                  const EndpointLocation& location);

// Makes sure `dir` exists and only this user can enter it. A directory of this user that others
// may only enter or list is closed to them; one others could write into is refused, since they
// may have left something in it.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// The device and inode of the socket file this copy bound, so exit removes only its own socket
// and never one that a later copy put in its place.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

struct Listening {
  UniqueFd fd;
  FileIdentity identity;
  std::filesystem::path path;
};
// The launch is in the running copy's socket: acknowledged, or waiting there for a copy that is
// not running just now (stopped, say) and reads it when it runs again.
struct Forwarded {};
// A running copy is there but could not be handed the launch in time, or turned it down.
struct Unreached {
  std::string why;
};
using Claim = std::variant<Listening, Forwarded, Unreached>;

// Either forwards the frame made by `make_frame` to the running copy, waiting up to `timeout` for
// each step, or, when no copy of this user listens there, moves whatever is at the path out of
// the way (a stale socket, a directory, another user's socket) and listens in its place. Two
// copies starting at once are serialised by a lock file beside the socket.
Result<Claim> claim_endpoint(const std::filesystem::path& socket_path,
                             const std::function<Result<std::string>()>& make_frame,
                             std::chrono::milliseconds timeout);

// The whole road of a start: the copy of this user that the record in the cache folder names is
// found whatever this copy's runtime folder is; else this copy claims its own place and records
// it. Errors as `prepare_socket_path`.
Result<Claim> claim_place(std::string_view identifier, const EndpointLocation& location,
                          const std::function<Result<std::string>()>& make_frame,
                          std::chrono::milliseconds timeout);

// The client half on its own: connects, sends `frame`, waits for the acknowledgement byte.
// Nothing when no copy of this user listens (no socket, or a stale one); an error when the copy
// that listens cannot be handed the frame.
Result<std::optional<Forwarded>> forward_to_running_copy(const std::filesystem::path& socket_path,
                                                         std::string_view frame,
                                                         std::chrono::milliseconds timeout);

// Removes the socket file when it is still the one described by `identity`.
void remove_own_socket(const std::filesystem::path& socket_path,
                       const FileIdentity& identity) noexcept;

// The uid of the process at the other end of a connected Unix socket.
Result<uid_t> peer_uid(int fd);

}  // namespace platform::single_instance
