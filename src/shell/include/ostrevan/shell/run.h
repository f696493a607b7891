// The spine of the client: the process entry hands over to `run`, which assembles the
// application, builds the configuration on its own thread and runs the event loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/app.h"

namespace ostrevan::shell {

// Building the configuration fills its tables in place. A thread's default stack follows the
// process's stack limit, which the user can lower; an explicit size gives the builder the room of
// an ordinary Linux main thread however the process was started.
inline constexpr std::size_t CONTEXT_THREAD_STACK = std::size_t{8} * 1024 * 1024;
inline constexpr std::uint32_t WINDOW_STATE_FLAGS_ALL = 63;
inline constexpr const char* WINDOW_STATE_FILE = ".window-state.json";

// The builder `run` starts from: the services in their order, the setup hook and the menu
// listener.
platform::AppBuilder make_app_builder();

// Builds the configuration on the thread "generated context creation" and waits for it. A
// thread that cannot start is fatal.
platform::GeneratedContext create_generated_context();

// Runs the client on `backend`. Never returns: the process ends inside the event loop.
[[noreturn]] void run(platform::BackendPtr backend);

}  // namespace ostrevan::shell
