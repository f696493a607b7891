// The toolkit an application runs on. The process entry makes one (`platform::gtk::make_backend`)
// and hands it to `build_app`; tests hand over an in-memory one they keep
// (`platform::memory::MemoryBackend`). The client only passes it along.
#pragma once

#include <memory>

namespace platform {

class Backend;
using BackendPtr = std::shared_ptr<Backend>;

}  // namespace platform
