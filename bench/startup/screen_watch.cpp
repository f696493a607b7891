/*
 * Watches an X display for the start of a named window and for its first pixel of a given colour.
 * `open` compiles the name pattern, connects, asks for DAMAGE reports and MapNotify events on the
 * root window, and maps a shared-memory segment when MIT-SHM is offered; a failed step returns
 * null and the destructor releases whatever was set up. `drain_events` then records the first
 * matching window mapped under the root and whether anything was drawn, and `shows_colour` grabs
 * that window's area from the root and scans it for the colour. Call `wait` between rounds to
 * sleep on the connection.
 */
#include "screen_watch.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace startup_bench {
namespace {

// Windows come and go while they are looked at; a BadWindow then is expected, not fatal.
int ignore_x_error(Display* /*display*/, XErrorEvent* /*event*/) {
  // Returning 0 lets Xlib carry on instead of ending the program; it silences every X error on the
  // connection, not only BadWindow.
  return 0;
}

// Scales a channel to 0–255: with mask `0xf800` and pixel `0xf800`, the shift is 11, value and top
// are both 31, and 31*255/31 gives 255.
unsigned channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long value = (pixel & mask) >> shift;
  const unsigned long top = mask >> shift;
  return static_cast<unsigned>(value * 255 / top);
}

// True only for eight contiguous bits: `0xff0000` shifts down to `0xff`, while `0xff00ff` does
// not.
bool eight_bits(unsigned long mask) {
  return mask != 0 && (mask >> std::countr_zero(mask)) == 0xff;
}

// Pixels in the image's own format: a 32-bit image is compared word by word against the colour
// encoded once; any other depth goes through XGetPixel.
bool image_holds(XImage& image, Rgb colour) {
  // Eight-bit channels in 32-bit words let the wanted word be built once and compared whole.
  if (image.bits_per_pixel == 32 && eight_bits(image.red_mask) && eight_bits(image.green_mask) &&
      eight_bits(image.blue_mask)) {
    const auto place = [](unsigned value, unsigned long mask) {
      return static_cast<std::uint32_t>(value) << std::countr_zero(mask);
    };
    // With masks `0xff0000`, `0xff00`, `0xff` and colour (12, 34, 56), `wanted` is 12<<16 | 34<<8
    // | 56.
    const std::uint32_t wanted = place(colour.red, image.red_mask) |
                                 place(colour.green, image.green_mask) |
                                 place(colour.blue, image.blue_mask);
    // Bits outside the three channels, such as a padding or alpha byte, are left out of the
    // comparison.
    const auto mask =
        static_cast<std::uint32_t>(image.red_mask | image.green_mask | image.blue_mask);
    for (int row = 0; row < image.height; ++row) {
      // Rows advance by `bytes_per_line`, which may exceed width*4 when rows are padded.
      const char* line = image.data + static_cast<std::ptrdiff_t>(row) * image.bytes_per_line;
      for (int column = 0; column < image.width; ++column) {
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, line + static_cast<std::ptrdiff_t>(column) * 4, sizeof pixel);
        if ((pixel & mask) == wanted) return true;
      }
    }
    return false;
  }
  // Each channel is scaled to eight bits and must match exactly, so a shallow visual only matches
  // colours its scaling reaches.
  for (int row = 0; row < image.height; ++row) {
    for (int column = 0; column < image.width; ++column) {
      const unsigned long pixel = XGetPixel(&image, column, row);
      if (channel(pixel, image.red_mask) == colour.red &&
          channel(pixel, image.green_mask) == colour.green &&
          channel(pixel, image.blue_mask) == colour.blue) {
        return true;
      }
    }
  }
  return false;
}

struct ImageDeleter {
  bool shared = false;
  void operator()(XImage* image) const {
    // The shared segment is not the image's to free.
    if (shared) image->data = nullptr;
    // `XDestroyImage` frees the data as well, hence the pointer is cleared first for a shared
    // image.
    XDestroyImage(image);
  }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

}  // namespace

// Any failure returns null, and the partly built watch's destructor frees only what was set:
// `pattern_ready_` guards `regfree`, the display check guards the X resources.
std::unique_ptr<ScreenWatch> ScreenWatch::open(const std::string& name_pattern) {
  std::unique_ptr<ScreenWatch> watch(new ScreenWatch());  // NOLINT(modernize-make-unique): private
  if (regcomp(&watch->pattern_, name_pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0)
    return nullptr;
  watch->pattern_ready_ = true;
  watch->display_ = XOpenDisplay(nullptr);
  if (watch->display_ == nullptr) return nullptr;
  // The handler is process-wide and covers every request that follows, the window-tree queries
  // among them.
  XSetErrorHandler(ignore_x_error);
  watch->root_ = DefaultRootWindow(watch->display_);
  int damage_error = 0;
  if (!XDamageQueryExtension(watch->display_, &watch->damage_event_, &damage_error)) return nullptr;
  // NonEmpty reports once and then stays silent until the damage is subtracted, which
  // `drain_events` does after each batch.
  watch->damage_ = XDamageCreate(watch->display_, watch->root_, XDamageReportNonEmpty);
  // SubstructureNotify on the root delivers MapNotify for its direct children: top-level windows
  // or window-manager frames.
  XSelectInput(watch->display_, watch->root_, SubstructureNotifyMask);
  watch->attach_shared_memory();
  // Sends the requests and waits for the server, so their errors are handled before `open`
  // returns.
  XSync(watch->display_, False);
  return watch;
}

// The server detaches before the connection closes; the local mapping is dropped with `shmdt`
// afterwards.
ScreenWatch::~ScreenWatch() {
  if (display_ != nullptr) {
    if (damage_ != 0) XDamageDestroy(display_, damage_);
    if (shared_memory_) XShmDetach(display_, &segment_);
    XCloseDisplay(display_);
  }
  if (shared_memory_) shmdt(segment_.shmaddr);
  if (pattern_ready_) regfree(&pattern_);
}

// A whole-screen segment, faulted in now so the first grab during a run costs no more than later
// ones. Without MIT-SHM (a remote display) grabs go through the socket.
void ScreenWatch::attach_shared_memory() {
  // Leaving `shared_memory_` false makes `shows_colour` fall back to `XGetImage`.
  if (!XShmQueryExtension(display_)) return;
  const int screen = DefaultScreen(display_);
  // Sized for a grab of the whole screen at 4 bytes per pixel; grabs are clipped to the screen.
  const size_t bytes = static_cast<size_t>(DisplayWidth(display_, screen)) *
                       static_cast<size_t>(DisplayHeight(display_, screen)) * 4;
  segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (segment_.shmid < 0) return;
  segment_.shmaddr = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
  // Marking the segment for removal right after attaching means it goes away with the last detach
  // and does not outlive the process.
  shmctl(segment_.shmid, IPC_RMID, nullptr);
  if (segment_.shmaddr == reinterpret_cast<char*>(-1)) return;  // NOLINT: shmat's error value
  // Writing every byte faults its pages in now rather than during a timed grab.
  std::memset(segment_.shmaddr, 0, bytes);
  segment_.readOnly = False;
  shared_memory_ = XShmAttach(display_, &segment_) != 0;
}

// A window without a name (WM_NAME) never matches.
bool ScreenWatch::name_matches(Window window) {
  char* name = nullptr;
  bool matches = false;
  if (XFetchName(display_, window, &name) != 0 && name != nullptr) {
    matches = regexec(&pattern_, name, 0, nullptr, 0) == 0;
    XFree(name);
  }
  return matches;
}

// A window manager maps its frame, with the named client window inside.
bool ScreenWatch::tree_matches(Window window, int depth) {
  // A depth of 0 checks this window only; each level below costs one `XQueryTree`.
  if (name_matches(window)) return true;
  if (depth == 0) return false;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  // Fails when the window has already vanished; the ignored error leaves it as no match.
  if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) found = tree_matches(children[i], depth - 1);
  if (children != nullptr) XFree(children);
  return found;
}

bool ScreenWatch::named_window_exists() {
  // Checks the root and three levels beneath it.
  return tree_matches(root_, 3);
}

bool ScreenWatch::drain_events() {
  bool drawn = false;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    // `xmap.event == root_` keeps maps of the root's direct children only, and `!mapped_` keeps
    // the first; the window and two levels below it are searched for the name.
    if (event.type == MapNotify && event.xmap.event == root_ && !mapped_ &&
        tree_matches(event.xmap.window, 2)) {
      mapped_ = event.xmap.window;
    } else if (event.type == damage_event_ + XDamageNotify) {
      drawn = true;
    }
  }
  // Emptying the damage region re-arms the NonEmpty report for the next drawing.
  if (drawn) XDamageSubtract(display_, damage_, None, None);
  return drawn;
}

bool ScreenWatch::shows_colour(Window window, Rgb colour) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_, window, &attributes) == 0 ||
      attributes.map_state != IsViewable) {
    return false;
  }
  const int screen = DefaultScreen(display_);
  // The window is a child of the root, so its position is in screen coordinates; the border is
  // stepped over, and a window hanging off the left or top starts at 0.
  const int x = std::max(0, attributes.x + attributes.border_width);
  const int y = std::max(0, attributes.y + attributes.border_width);
  // Clipped to the screen: on a 1920-pixel screen, a window at x=1500 that is 800 wide is grabbed
  // 420 wide.
  const int width = std::min(DisplayWidth(display_, screen) - x, attributes.width);
  const int height = std::min(DisplayHeight(display_, screen) - y, attributes.height);
  if (width <= 0 || height <= 0) return false;
  // The deleter learns whether the pixel data belongs to the shared segment.
  ImagePtr image(nullptr, ImageDeleter{shared_memory_});
  if (shared_memory_) {
    image.reset(XShmCreateImage(display_, DefaultVisual(display_, screen),
                                DefaultDepth(display_, screen), ZPixmap, segment_.shmaddr,
                                &segment_, width, height));
    // A failed grab returns false, and the deleter frees the image without touching the segment.
    if (image && XShmGetImage(display_, root_, image.get(), x, y, AllPlanes) == 0) return false;
  } else {
    // Without the shared segment, each grab has its own data, which the deleter frees with the
    // image.
    image.reset(XGetImage(display_, root_, x, y, width, height, AllPlanes, ZPixmap));
  }
  if (!image) return false;
  return image_holds(*image, colour);
}

// Flushes queued requests, then sleeps until the socket is readable or the time passes; reading
// the events is left to `drain_events`.
void ScreenWatch::wait(int timeout_ms) const {
  XFlush(display_);
  pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
  poll(&descriptor, 1, timeout_ms);
}

}  // namespace startup_bench
