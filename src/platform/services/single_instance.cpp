#include "services/single_instance.h"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/async_runtime.h"
#include "platform/fatal.h"

namespace platform::single_instance {
namespace {

namespace asio = boost::asio;
using stream_protocol = asio::local::stream_protocol;

constexpr std::string_view SERVICE_NAME = "single-instance";
constexpr std::chrono::milliseconds ACCEPT_RETRY{100};

// What every accepted connection shares with the listener: the callback and the application it
// reports to. The application is held weakly, since the application owns this service.
struct ListenerShared {
  SingleInstanceCallback callback;
  WeakAppHandle app;
  std::chrono::milliseconds read_timeout;
  uid_t expected_peer_uid;
};

// One connected peer: a length prefix, the payload, one acknowledgement byte, one callback. Any
// fault or a peer slower than the read time-out closes the connection and nothing else.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(stream_protocol::socket socket, std::shared_ptr<const ListenerShared> shared)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), shared_(std::move(shared)) {}

  void start() {
    timer_.expires_after(shared_->read_timeout);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->drop();
    });
    asio::async_read(socket_, asio::buffer(prefix_),
                     [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                       self->on_prefix(ec);
                     });
  }

 private:
  void on_prefix(const boost::system::error_code& ec) {
    if (ec) return drop();
    auto length = decode_length_prefix(prefix_);
    if (!length) return drop();
    payload_.resize(*length);
    asio::async_read(socket_, asio::buffer(payload_),
                     [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                       self->on_payload(ec);
                     });
  }

  void on_payload(const boost::system::error_code& ec) {
    if (ec) return drop();
    auto message = decode_launch_payload(payload_);
    if (!message) return drop();
    message_ = std::move(message).value();
    asio::async_write(socket_, asio::buffer(&ACK_BYTE, 1),
                      [self = shared_from_this()](const boost::system::error_code&, std::size_t) {
                        self->deliver();
                      });
  }

  // The message was whole and valid; whether the peer stayed for the acknowledgement does not
  // change that it asked to be launched.
  void deliver() {
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);  // the throwing form would end the process from a worker
    const auto app = shared_->app.lock();
    if (!app || !shared_->callback) return;
    shared_->callback(*app, std::move(message_.args), std::move(message_.cwd));
  }

  void drop() {
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

  stream_protocol::socket socket_;
  asio::steady_timer timer_;
  std::shared_ptr<const ListenerShared> shared_;
  std::array<unsigned char, LENGTH_PREFIX_SIZE> prefix_{};
  std::string payload_;
  LaunchMessage message_;
};

// Accepts peers one after another for as long as the service runs. Each peer gets a strand of
// its own, so a slow one never holds up the next.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, std::shared_ptr<const ListenerShared> shared)
      : io_(io),
        acceptor_(asio::make_strand(io)),
        retry_(acceptor_.get_executor()),
        shared_(std::move(shared)) {}

  Result<void> adopt(UniqueFd listening) {
    boost::system::error_code ec;
    acceptor_.assign(stream_protocol(), listening.get(), ec);
    if (ec) return make_error(ErrorKind::io, "single-instance listener: " + ec.message());
    listening.release();
    return success();
  }

  void start() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] { self->accept_next(); });
  }

  void stop() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->retry_.cancel();
      self->acceptor_.close(ignored);
    });
  }

 private:
  void accept_next() {
    if (!acceptor_.is_open()) return;
    acceptor_.async_accept(asio::make_strand(io_),
                           [self = shared_from_this()](const boost::system::error_code& ec,
                                                       stream_protocol::socket peer) {
                             self->on_accept(ec, std::move(peer));
                           });
  }

  void on_accept(const boost::system::error_code& ec, stream_protocol::socket peer) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) return accept_later();
    if (same_user(peer)) std::make_shared<Session>(std::move(peer), shared_)->start();
    accept_next();
  }

  // A failed accept (out of descriptors, say) would fail again at once; pausing keeps the worker
  // from spinning until the condition clears.
  void accept_later() {
    retry_.expires_after(ACCEPT_RETRY);
    retry_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->accept_next();
    });
  }

  bool same_user(stream_protocol::socket& peer) const {
    const auto uid = peer_uid(peer.native_handle());
    return uid && *uid == shared_->expected_peer_uid;
  }

  asio::io_context& io_;
  stream_protocol::acceptor acceptor_;
  asio::steady_timer retry_;
  std::shared_ptr<const ListenerShared> shared_;
};

[[noreturn]] void end_second_copy() {
  std::fflush(nullptr);
  // No destructors, no atexit handlers: nothing of this copy's start-up is meant to survive.
  ::_exit(EXIT_SUCCESS);
}

// A copy that found the running one but could not hand it the launch must not open a window of
// its own beside it, nor abort as if it were broken: it tells why and fails.
[[noreturn]] void end_unreached_copy(const Unreached& unreached) {
  print_stderr_line("could not hand this launch to the running copy: " + unreached.why);
  std::fflush(nullptr);
  ::_exit(EXIT_FAILURE);
}

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SingleInstanceOptions options) : options_(std::move(options)) {}

  std::string_view name() const override { return SERVICE_NAME; }

  Result<void> initialize(const ApplicationHandle& app) override {
    const auto make_frame = [this]() -> Result<std::string> {
      auto launch = options_.launch_source ? options_.launch_source() : current_launch();
      if (!launch) return launch.error();
      // The running copy needs the argument its callback delivers more than anything else on the
      // command line.
      const auto fitted = fit_launch_message(*launch, options_.delivered_argument);
      if (fitted.dropped > 0) {
        std::fprintf(stderr,
                     "single-instance: the arguments are longer than %zu bytes; %zu of %zu left "
                     "out of the hand-over\n",
                     MAX_PAYLOAD_SIZE, fitted.dropped, launch->args.size());
      }
      return encode_launch_message(fitted.message);
    };
    auto claim =
        claim_place(app.config().identifier, location(), make_frame, options_.forward_timeout);
    // Better a second copy now and then than a client that does not start at all.
    if (!claim && claim.error().kind == ErrorKind::unsupported) {
      print_stderr_line("running without the single-instance guard: " + claim.error().message);
      return success();
    }
    if (!claim) return claim.error();
    if (std::holds_alternative<Forwarded>(*claim)) end_second_copy();
    if (const auto* unreached = std::get_if<Unreached>(&*claim)) end_unreached_copy(*unreached);
    auto listening = std::get<Listening>(std::move(*claim));
    auto path = listening.path;
    return listen(app, std::move(path), std::move(listening));
  }

  void on_exit(const ApplicationHandle& /*app*/) override { stop(); }

  ~SingleInstancePlugin() override { stop(); }

 private:
  EndpointLocation location() const {
    return options_.location ? *options_.location : default_endpoint_location();
  }

  Result<void> listen(const ApplicationHandle& app, std::filesystem::path path,
                      Listening listening) {
    auto shared = std::make_shared<ListenerShared>(
        ListenerShared{options_.callback, app.downgrade(), options_.read_timeout,
                       options_.expected_peer_uid.value_or(::geteuid())});
    auto listener = std::make_shared<Listener>(async_runtime(app).io_context(), std::move(shared));
    if (auto adopted = listener->adopt(std::move(listening.fd)); !adopted) {
      remove_own_socket(path, listening.identity);
      return adopted.error();
    }
    listener->start();
    // Only the listener's own pending accept keeps it alive, so it goes with the runtime's I/O
    // context even when the application is torn down without an exit.
    listener_ = listener;
    socket_path_ = std::move(path);
    identity_ = listening.identity;
    return success();
  }

  // Never throws, so neither does the destructor. Telling the listener to stop means posting to
  // its executor, which can fail to allocate; the listener then still goes with the runtime's I/O
  // context, and the socket file is removed here either way.
  void stop() noexcept {
    if (socket_path_.empty()) return;
    if (auto listener = listener_.lock()) {
      try {
        listener->stop();
      } catch (...) {
        // Nothing better to do: see above.
      }
    }
    listener_.reset();
    remove_own_socket(socket_path_, identity_);
    socket_path_.clear();
  }

  SingleInstanceOptions options_;
  std::weak_ptr<Listener> listener_;
  std::filesystem::path socket_path_;
  FileIdentity identity_;
};

}  // namespace

Result<LaunchMessage> current_launch() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file) return make_error(ErrorKind::io, "cannot read /proc/self/cmdline");
  const std::string raw{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  LaunchMessage launch;
  std::size_t start = 0;
  while (start < raw.size()) {
    const std::size_t end = raw.find('\0', start);
    const std::size_t stop = end == std::string::npos ? raw.size() : end;
    launch.args.emplace_back(raw, start, stop - start);
    start = stop + 1;
  }
  std::error_code ec;
  // A working directory that was removed under us still leaves a launch worth forwarding.
  launch.cwd = std::filesystem::current_path(ec).string();
  return launch;
}

namespace {

// $XDG_CACHE_HOME, else ~/.cache; nothing when neither names an absolute folder.
std::optional<std::filesystem::path> user_cache_folder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return std::filesystem::path(cache);
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".cache";
  return std::nullopt;
}

}  // namespace

EndpointLocation default_endpoint_location() {
  EndpointLocation location;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) location.runtime_dir = runtime;
  location.record_base = user_cache_folder();
  return location;
}

std::unique_ptr<Plugin> make_single_instance_plugin(SingleInstanceOptions options) {
  return std::make_unique<SingleInstancePlugin>(std::move(options));
}

}  // namespace platform::single_instance

namespace platform {

std::unique_ptr<Plugin> single_instance_plugin(SingleInstanceCallback callback,
                                               LaunchArgumentTest delivered_argument) {
  single_instance::SingleInstanceOptions options;
  options.callback = std::move(callback);
  options.delivered_argument = std::move(delivered_argument);
  return single_instance::make_single_instance_plugin(std::move(options));
}

}  // namespace platform
