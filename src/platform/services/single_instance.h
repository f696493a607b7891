// The single-instance service with its seams open, for tests: where the launch comes from, where
// the socket lives, how long a silent peer may take, and which user a peer must be.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/services.h"
#include "services/single_instance_protocol.h"
#include "services/single_instance_socket.h"

namespace platform::single_instance {

struct SingleInstanceOptions {
  SingleInstanceCallback callback;
  // This copy's argument list (own executable first) and working directory.
  std::function<Result<LaunchMessage>()> launch_source;
  // The argument `callback` delivers, which a trimmed launch keeps first; empty: none.
  LaunchArgumentTest delivered_argument;
  // Empty: $XDG_RUNTIME_DIR, else a recorded private directory under /tmp (see EndpointLocation).
  std::optional<EndpointLocation> location;
  // Bounds the second copy's wait for the running one, and each step of it.
  std::chrono::milliseconds forward_timeout{5000};
  // How long the listener waits for a connected peer's whole message.
  std::chrono::milliseconds read_timeout{2000};
  // Empty: this process's effective uid.
  std::optional<uid_t> expected_peer_uid;
};

std::unique_ptr<Plugin> make_single_instance_plugin(SingleInstanceOptions options);

// This process's launch as the kernel recorded it (/proc/self/cmdline) and its working directory.
Result<LaunchMessage> current_launch();

// Where the service looks in this environment: $XDG_RUNTIME_DIR, /tmp and the user's cache folder.
EndpointLocation default_endpoint_location();

}  // namespace platform::single_instance
