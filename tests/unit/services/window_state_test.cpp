/*
 * Exercises window-state persistence at three levels: the JSON format and file helpers, the
 * placement check against the monitors present now, and the plugin running inside an in-memory
 * app. Format tests round-trip maps and feed damaged text, and expect the whole file to be refused
 * with invalid_input. File tests pass a WriteCall to simulate short writes, EINTR and a full disk,
 * then inspect the target and its directory. Service tests point XDG_CONFIG_HOME at a temporary
 * directory, start a run, change a window, end the run so its state is saved, and then start again
 * to read the recorded window operations.
 */
#include "services/window_state.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "ostrevan_test/memory_app.h"
#include "ostrevan_test/temp_dir.h"
#include "platform/monitor.h"
#include "platform/services.h"
#include "services/window_state_file.h"
#include "services/window_state_placement.h"

namespace {

using namespace platform;
using ostrevan_test::ScopedEnv;
using ostrevan_test::TempDir;
using ostrevan_test::TestRun;
using platform::window_state::WindowState;
using platform::window_state::WindowStateMap;
using platform::window_state::WindowStateService;

// Mask passed as the flags to window_state_plugin and restore_window_state in every test that
// restores the full state; OnlyTheAskedKindsAreRestored passes the single WINDOW_STATE_ constants
// instead.
constexpr std::uint32_t ALL = 63;
constexpr const char* IDENTIFIER = "test.ostrevan.window-state";
constexpr const char* FILE_NAME = ".window-state.json";

// Reads the whole file in binary mode, so the exact bytes written can be compared with no newline
// translation.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void spit(const std::filesystem::path& path, const std::string& text) {
  // Parent directories are created first because state_file() lies under an identifier directory
  // that a fresh temporary config home lacks.
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of this full expression, so the text is
  // on disk before spit returns.
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted so that comparisons against an expected list do not depend on directory iteration
  // order.
  std::sort(names.begin(), names.end());
  return names;
}

// --- the file format ---------------------------------------------------------------------------

TEST(WindowStateFile, EveryKindSurvivesARoundTrip) {
  // Covers negative and large coordinates, sizes of 1 and 65536, every boolean in both states, and
  // a non-ASCII key.
  const WindowStateMap states = {
      {"main", WindowState{1200, 800, -1910, 25, true, false, false, true}},
      {"other", WindowState{1, 1, 0, 0, false, true, true, false}},
      {"ünïcode label", WindowState{65536, 65536, 65536, -65536, false, true, false, true}},
  };
  const auto parsed =
      window_state::parse_window_state(window_state::serialize_window_state(states));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(*parsed, states);
  // An empty map must also round-trip to an empty map, not to an error.
  const auto empty = window_state::parse_window_state(window_state::serialize_window_state({}));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(WindowStateFile, DamagedOrForeignFilesAreRefusedWhole) {
  const std::string good =
      R"("width":800,"height":600,"x":1,"y":2,"maximized":false,"visible":true,"decorations":true,"fullscreen":false)";
  struct Row {
    const char* what;
    std::string text;
  };
  const std::vector<Row> cases = {
      {"empty", ""},
      {"cut short by a crash", "{\"main\":{" + good.substr(0, 30)},
      {"not JSON", "window state"},
      {"an array", "[]"},
      {"an entry that is not an object", R"({"main":3})"},
      {"a missing kind",
       R"({"main":{"width":800,"height":600,"x":1,"y":2,"maximized":false,"visible":true,"decorations":true}})"},
      {"a mistyped kind",
       R"({"main":{"width":"800","height":600,"x":1,"y":2,"maximized":false,"visible":true,"decorations":true,"fullscreen":false}})"},
      {"a fractional size",
       R"({"main":{"width":800.5,"height":600,"x":1,"y":2,"maximized":false,"visible":true,"decorations":true,"fullscreen":false}})"},
      {"a zero size",
       R"({"main":{"width":0,"height":600,"x":1,"y":2,"maximized":false,"visible":true,"decorations":true,"fullscreen":false}})"},
      {"a negative size",
       R"({"main":{"width":-800,"height":600,"x":1,"y":2,"maximized":false,"visible":true,"decorations":true,"fullscreen":false}})"},
      {"a position far off any screen",
       R"({"main":{"width":800,"height":600,"x":99999999999,"y":2,"maximized":false,"visible":true,"decorations":true,"fullscreen":false}})"},
      {"one good and one bad entry", R"({"a":{)" + good + R"(},"b":{"width":1}})"},
  };
  // The good entry is checked to parse on its own first, so each case below fails only because of
  // its own flaw.
  ASSERT_TRUE(window_state::parse_window_state(R"({"main":{)" + good + "}}").ok());
  for (const auto& c : cases) {
    const auto parsed = window_state::parse_window_state(c.text);
    // Any failure must reject the entire file. In the last case the valid "a" entry is not
    // returned alone.
    EXPECT_FALSE(parsed.ok()) << c.what;
    if (!parsed.ok()) {
      EXPECT_EQ(parsed.error().kind, ErrorKind::invalid_input) << c.what;
    }
  }
}

// Rewriting must replace the contents and leave only the target in the directory, with no leftover
// temporary.
TEST(WindowStateFile, AtomicWriteReplacesTheFileAndLeavesNothingElse) {
  TempDir dir;
  const auto target = dir.path() / FILE_NAME;
  ASSERT_TRUE(window_state::write_file_atomically(target, "first").ok());
  ASSERT_TRUE(window_state::write_file_atomically(target, "second").ok());
  EXPECT_EQ(slurp(target), "second");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{FILE_NAME});
}

TEST(WindowStateFile, AFailedWriteKeepsThePreviousFileAndRemovesItsTemporary) {
  TempDir dir;
  const auto target = dir.path() / FILE_NAME;
  ASSERT_TRUE(window_state::write_file_atomically(target, "previous").ok());
  // The disk fills after part of the new contents went out: the worst moment for a direct write.
  int calls = 0;
  // The first call writes 3 of the 11 bytes of "replacement". That short write forces another
  // call, which then fails with ENOSPC.
  const window_state::WriteCall fills_up = [&calls](int fd, const void* data,
                                                    std::size_t) -> ssize_t {
    if (calls++ == 0) return ::write(fd, data, 3);
    errno = ENOSPC;
    return -1;
  };
  const auto written = window_state::write_file_atomically(target, "replacement", fills_up);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind, ErrorKind::io);
  // The message must carry the system's text for ENOSPC so that the cause can be seen.
  EXPECT_NE(written.error().message.find(std::strerror(ENOSPC)), std::string::npos);
  EXPECT_EQ(slurp(target), "previous");
  // The temporary that was partly written must be removed on failure as well.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{FILE_NAME});
}

TEST(WindowStateFile, ShortWritesAndInterruptionsAreResumed) {
  TempDir dir;
  const auto target = dir.path() / FILE_NAME;
  int calls = 0;
  // Even-numbered calls fail with EINTR and odd-numbered calls write 1 byte. The 8 bytes of
  // "contents" therefore need 16 calls, and every EINTR and every short write must lead to a
  // retry.
  const window_state::WriteCall dribbles = [&calls](int fd, const void* data,
                                                    std::size_t) -> ssize_t {
    if (calls++ % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, data, 1);
  };
  ASSERT_TRUE(window_state::write_file_atomically(target, "contents", dribbles).ok());
  EXPECT_EQ(slurp(target), "contents");
}

TEST(WindowStateFile, ReadTellsAMissingFileApart) {
  TempDir dir;
  // A missing file must report not_found, which callers can treat differently from a file that
  // exists but cannot be read.
  const auto missing = window_state::read_file(dir.path() / "absent.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
}

// Story: a FIFO at the state file's path blocked start-up forever in open(2), while the
// single-instance listener already answered later launches.
TEST(WindowStateFile, ReadRefusesAnythingButASmallRegularFile) {
  TempDir dir;
  const auto good = dir.path() / "good.json";
  spit(good, "{}");
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  const std::vector<Case> cases = {
      {"fifo", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"symlink to a good file",
       [&](const auto& path) { std::filesystem::create_symlink(good, path); }},
      {"directory", [](const auto& path) { std::filesystem::create_directory(path); }},
      {"character device",
       [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); }},
      {"huge file",
       [](const auto& path) {
         spit(path, "{}");
         // 64 << 20 is 67108864 bytes, which sets the file's size without writing any data.
         std::filesystem::resize_file(path, std::uintmax_t{64} << 20);
       }},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / c.name;
    c.make(path);
    const auto read = window_state::read_file(path);
    EXPECT_FALSE(read.ok()) << c.name;
    if (!read.ok()) {
      // Each refusal must use a kind other than not_found, so it is not mistaken for an absent
      // file.
      EXPECT_NE(read.error().kind, ErrorKind::not_found) << c.name;
    }
  }
  // The same plain file still reads correctly, so the refusals above are not a blanket failure.
  EXPECT_EQ(window_state::read_file(good).value(), "{}");
}

// --- placement on the monitors there are now ----------------------------------------------------

MonitorInfo monitor_at(int x, int y, unsigned width, unsigned height, WorkArea work_area) {
  // The work area is set separately from the monitor bounds so that a top bar can shrink the
  // usable region.
  MonitorInfo monitor;
  monitor.size = PhysicalSize{width, height};
  monitor.position = PhysicalPosition{x, y};
  monitor.work_area = work_area;
  return monitor;
}

// Story: a position saved on a monitor since unplugged put the window 143 px on screen, or at
// (-1296, -812) for x = y = 60000, and a 32767x32767 size was accepted as it stood.
TEST(WindowStatePlacement, OnlyWhatTheMonitorsHoldIsPutBack) {
  // A laptop panel with a top bar, and a larger monitor to its right.
  const std::vector<MonitorInfo> monitors = {
      monitor_at(0, 0, 1920, 1080, WorkArea{0, 27, 1920, 1053}),
      monitor_at(1920, 0, 2560, 1440, WorkArea{1920, 0, 2560, 1440}),
  };
  // The window's current size and decoration size. The 30 px of decorations sit above the client
  // area and count as the title bar.
  const PhysicalSize current{1440, 900};
  const PhysicalSize decorations{0, 30};
  struct Case {
    const char* name;
    WindowState saved;
    std::optional<PhysicalSize> size;
    PhysicalPosition position;
  };
  // Only the geometry varies between cases. Visible and decorations are fixed to true, and
  // maximized and fullscreen to false.
  const auto state = [](unsigned width, unsigned height, int x, int y) {
    return WindowState{width, height, x, y, false, true, true, false};
  };
  // The centre of the first work area for a 1200x800 frame of 30 px decorations, and for the
  // current size.
  const PhysicalPosition centred_1200{360, 27 + (1053 - 830) / 2};
  // The same centring for the current 1440x900 size: x = (1920 - 1440) / 2 = 240, y = 27 + 123 / 2
  // = 88.
  const PhysicalPosition centred_current{240, 27 + (1053 - 930) / 2};
  // At x = -599 a 1200 px wide window still shows 601 px on the first monitor, more than half; at
  // -601 only 599 px show, so it is centred. At y = 1060 only 20 px remain above the work area's
  // bottom at 27 + 1053 = 1080, less than the 30 px title bar.
  const std::vector<Case> cases = {
      {"on the first monitor", state(1200, 800, 100, 200), PhysicalSize{1200, 800}, {100, 200}},
      {"on the second monitor", state(1200, 800, 2500, 100), PhysicalSize{1200, 800}, {2500, 100}},
      {"far off every monitor", state(1200, 800, 60000, 60000), PhysicalSize{1200, 800},
       centred_1200},
      {"a monitor unplugged on the left", state(1200, 800, -2000, 100), PhysicalSize{1200, 800},
       centred_1200},
      {"title bar under the top bar", state(1200, 800, 100, 0), PhysicalSize{1200, 800},
       centred_1200},
      {"title bar below the work area", state(1200, 800, 100, 1060), PhysicalSize{1200, 800},
       centred_1200},
      {"half the title bar off the left edge",
       state(1200, 800, -599, 100),
       PhysicalSize{1200, 800},
       {-599, 100}},
      {"most of the title bar off the left edge", state(1200, 800, -601, 100),
       PhysicalSize{1200, 800}, centred_1200},
      {"larger than the first, fits the largest",
       state(2400, 1300, 1950, 10),
       PhysicalSize{2400, 1300},
       {1950, 10}},
      {"larger than every monitor", state(32767, 32767, 100, 200), std::nullopt, {100, 200}},
      {"taller with its frame than every monitor",
       state(1200, 1420, 2000, 0),
       std::nullopt,
       {2000, 0}},
      {"larger than every monitor, and off them", state(65536, 65536, 60000, 60000), std::nullopt,
       centred_current},
  };
  for (const auto& c : cases) {
    const auto placement =
        window_state::place_on_monitors(c.saved, current, decorations, monitors, monitors[0]);
    // While monitors exist a placement is always returned, even when it only recentres.
    ASSERT_TRUE(placement) << c.name;
    EXPECT_EQ(placement->size, c.size) << c.name;
    EXPECT_EQ(placement->position, c.position) << c.name;
  }
  // With no monitors and no primary monitor, place_on_monitors returns nothing at all.
  EXPECT_FALSE(window_state::place_on_monitors(state(800, 600, 0, 0), current, decorations, {},
                                               std::nullopt))
      << "without monitors there is nothing to judge by";
}

// --- the service -------------------------------------------------------------------------------

class WindowStateServiceTest : public ::testing::Test {
 protected:
  // The state file sits under the identifier directory inside the temporary config home that env_
  // points to.
  std::filesystem::path state_file() const { return config_home_.path() / IDENTIFIER / FILE_NAME; }

  static std::unique_ptr<TestRun> start(std::unique_ptr<Plugin> service) {
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::move(service));
    auto run = TestRun::start(std::move(plugins), IDENTIFIER);
    // On failure this records a non-fatal failure and returns nullptr, so a caller that
    // dereferences the result must check it first.
    EXPECT_TRUE(run.ok()) << (run.ok() ? "" : run.error().message);
    return run.ok() ? std::move(run).value() : nullptr;
  }
  static std::unique_ptr<TestRun> start_default() {
    return start(window_state_plugin(WindowStateOptions{FILE_NAME, ALL}));
  }

  // Every service test builds the same window, "main" at 1440x900 and centred. The build values
  // are what the window keeps when no saved state is applied.
  static AppWindow open_main(const TestRun& run, bool visible = true) {
    auto window = build_webview_window(
        run.app(), window_builder_defaults("main", WebviewUrl::app("index.html"))
                       .inner_size(1440, 900)
                       .visible(visible)
                       .center());
    EXPECT_TRUE(window.ok());
    return std::move(window).value();
  }

  static WindowStateService* service_of(const TestRun& run) {
    return run.app().plugin_state<WindowStateService>("window-state");
  }

  // config_home_ is declared before env_, so it is constructed first and its path exists when env_
  // reads it. Destruction runs in the reverse order and restores the variable before the directory
  // goes.
  TempDir config_home_;
  ScopedEnv env_{"XDG_CONFIG_HOME", config_home_.path().string()};
};

TEST_F(WindowStateServiceTest, TheNextStartRestoresWhatTheLastExitSaved) {
  {
    auto run = start_default();
    const auto window = open_main(*run);
    // Saved state must come from what the user did through the memory helpers.
    memory::user_resizes_window(window, PhysicalSize{1200, 800});
    memory::user_moves_window(window, PhysicalPosition{-300, 40});
    ASSERT_TRUE(window.set_decorations(false).ok());
    ASSERT_TRUE(window.set_fullscreen(true).ok());
    // As on a window manager, full screen takes effect on a later turn of the loop.
    ASSERT_TRUE(memory::run_until(run->app(), [&] { return window.is_fullscreen().value(); }));
    run->end();
  }
  const auto text = window_state::read_file(state_file());
  ASSERT_TRUE(text.ok());
  const auto saved = window_state::parse_window_state(*text);
  ASSERT_TRUE(saved.ok());
  // The saved size and position are those from before full screen, along with decorations off and
  // fullscreen on.
  EXPECT_EQ(saved->at("main"), (WindowState{1200, 800, -300, 40, false, true, false, true}));

  auto run = start_default();
  const auto window = open_main(*run);
  const auto& record = memory::window_record(window);
  // The restored full screen, like the original, takes effect on a later turn of the loop, so the
  // test waits for it.
  ASSERT_TRUE(memory::run_until(run->app(), [&] { return record.fullscreen; }));
  EXPECT_EQ(record.size, (PhysicalSize{1200, 800}));
  EXPECT_EQ(record.position, (PhysicalPosition{-300, 40}));
  EXPECT_FALSE(record.decorated);
  EXPECT_TRUE(record.fullscreen);
  EXPECT_FALSE(record.maximized);

  // Cleared so that only the operations of the explicit restore below are compared.
  memory::window_record(window).operations.clear();
  ASSERT_TRUE(restore_window_state(window, ALL).ok());
  // The second restore puts the same geometry back and brings the window forward.
  EXPECT_EQ(record.operations,
            (std::vector<std::string>{"resize 1200x800", "move -300,40", "show", "focus"}));
}

TEST_F(WindowStateServiceTest, AMaximisedWindowKeepsItsNormalGeometryForLater) {
  {
    auto run = start_default();
    const auto window = open_main(*run);
    memory::user_resizes_window(window, PhysicalSize{1000, 700});
    memory::user_moves_window(window, PhysicalPosition{50, 60});
    ASSERT_TRUE(window.set_maximized(true).ok());
    ASSERT_TRUE(memory::run_until(run->app(), [&] { return window.is_maximized().value(); }));
    // What the toolkit reports while the window fills the screen is not the geometry to keep.
    memory::user_moves_window(window, PhysicalPosition{0, 0});
    memory::user_resizes_window(window, memory::SCREEN_SIZE);
    run->end();
  }
  auto run = start_default();
  const auto window = open_main(*run);
  const auto& record = memory::window_record(window);
  ASSERT_TRUE(memory::run_until(run->app(), [&] { return record.maximized; }));
  // Size and place come before maximising, so unmaximising returns to them.
  EXPECT_EQ(record.operations, (std::vector<std::string>{"resize 1000x700", "move 50,60",
                                                         "maximize", "show", "focus"}));
}

// The saved visible flag is false. The restore must not hide the window, and it must not show or
// focus it.
TEST_F(WindowStateServiceTest, AWindowSavedHiddenIsNeitherHiddenNorBroughtForward) {
  {
    auto run = start_default();
    const auto window = open_main(*run);
    ASSERT_TRUE(window.hide_window().ok());
    run->end();
  }
  auto run = start_default();
  const auto window = open_main(*run);
  ASSERT_TRUE(restore_window_state(window, ALL).ok());
  const auto& ops = memory::window_record(window).operations;
  // The window stays visible because it was built visible, not because the restore showed it.
  EXPECT_TRUE(memory::window_record(window).visible);
  for (const char* op : {"hide", "show", "focus"}) {
    EXPECT_EQ(std::count(ops.begin(), ops.end(), op), 0) << op;
  }
}

TEST_F(WindowStateServiceTest, WithoutSavedStateTheWindowKeepsItsBuiltGeometry) {
  auto run = start_default();
  const auto hidden = build_webview_window(
      run->app(), window_builder_defaults("helper", WebviewUrl::app("index.html"))
                      .inner_size(300, 200)
                      .visible(false));
  ASSERT_TRUE(hidden.ok());
  // The creation hook leaves a window made hidden alone; only the explicit restore shows.
  EXPECT_TRUE(memory::window_record(*hidden).operations.empty());
  const auto window = open_main(*run);
  ASSERT_TRUE(restore_window_state(window, ALL).ok());
  const auto& record = memory::window_record(window);
  EXPECT_EQ(record.size, (PhysicalSize{1440, 900}));
  // With no saved entry for "main" the size stays as built, and the only operations are show and
  // focus.
  EXPECT_EQ(record.operations, (std::vector<std::string>{"show", "focus"}));
}

TEST_F(WindowStateServiceTest, OnlyTheAskedKindsAreRestored) {
  spit(state_file(), window_state::serialize_window_state(
                         {{"main", WindowState{900, 700, 5, 6, true, true, false, false}}}));
  // With flags of 0 the creation hook applies nothing, so each row below tests only the explicit
  // restore.
  auto run = start(window_state_plugin(WindowStateOptions{FILE_NAME, 0}));
  const auto window = open_main(*run);
  EXPECT_TRUE(memory::window_record(window).operations.empty());
  struct Row {
    std::uint32_t flags;
    std::vector<std::string> operations;
  };
  const std::vector<Row> cases = {
      {WINDOW_STATE_SIZE, {"resize 900x700"}},
      {WINDOW_STATE_POSITION, {"move 5,6"}},
      {WINDOW_STATE_MAXIMIZED, {"maximize"}},
      {WINDOW_STATE_DECORATIONS, {"decorations off"}},
      {WINDOW_STATE_VISIBLE, {"show", "focus"}},
      {WINDOW_STATE_FULLSCREEN, {}},  // saved not full screen, and it is not
  };
  for (const auto& c : cases) {
    memory::window_record(window).operations.clear();
    // Maximised and decorations are reset before each row, and the operations are cleared again so
    // the reset calls are not counted.
    ASSERT_TRUE(window.set_maximized(false).ok());
    ASSERT_TRUE(window.set_decorations(true).ok());
    memory::window_record(window).operations.clear();
    ASSERT_TRUE(restore_window_state(window, c.flags).ok());
    EXPECT_EQ(memory::window_record(window).operations, c.operations) << "flags " << c.flags;
  }
}

TEST_F(WindowStateServiceTest, ACorruptFileMeansNoStateAndTheNextExitWritesAGoodOne) {
  // JSON cut off mid-entry, which parse_window_state rejects as a whole.
  spit(state_file(), R"({"main": {"width": 12)");
  {
    auto run = start_default();
    const auto window = open_main(*run);
    EXPECT_TRUE(memory::window_record(window).operations.empty());
    EXPECT_FALSE(service_of(*run)->saved_state("main"));
    memory::user_resizes_window(window, PhysicalSize{1100, 750});
    run->end();
  }
  const auto saved = window_state::parse_window_state(slurp(state_file()));
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  // The size saved at exit replaces the corrupt file with one that parses.
  EXPECT_EQ(saved->at("main").width, 1100u);
  EXPECT_EQ(saved->at("main").height, 750u);
}

TEST_F(WindowStateServiceTest, AnUnreadableStateFileStillLetsTheApplicationStart) {
  // A directory where the file should be cannot be read as a file.
  std::filesystem::create_directories(state_file());
  auto run = start_default();
  // Start-up must still succeed, without any saved state.
  ASSERT_NE(run, nullptr);
  EXPECT_FALSE(service_of(*run)->saved_state("main"));
}

TEST_F(WindowStateServiceTest, AFifoAtTheStatePathMeansNoStateAndExitReplacesIt) {
  std::filesystem::create_directories(state_file().parent_path());
  ASSERT_EQ(::mkfifo(state_file().c_str(), 0600), 0);
  {
    auto run = start_default();
    ASSERT_NE(run, nullptr);
    const auto window = open_main(*run);
    EXPECT_FALSE(service_of(*run)->saved_state("main"));
    memory::user_resizes_window(window, PhysicalSize{1100, 750});
    run->end();
  }
  // symlink_status is used so that a symlink to a regular file would not pass as the replacement.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(state_file())));
  const auto saved = window_state::parse_window_state(slurp(state_file()));
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(saved->at("main").width, 1100u);
}

TEST_F(WindowStateServiceTest, AStateTheMonitorsRefuseIsNotPutBackNorSavedAgain) {
  const WindowStateMap previous = {
      {"main", WindowState{32767, 32767, 60000, 60000, false, true, true, false}}};
  std::filesystem::create_directories(state_file().parent_path());
  ASSERT_TRUE(window_state::write_file_atomically(state_file(),
                                                  window_state::serialize_window_state(previous))
                  .ok());
  {
    auto run = start_default();
    const auto window = open_main(*run);
    const auto& record = memory::window_record(window);
    EXPECT_EQ(record.size, (PhysicalSize{1440, 900})) << "the built size stays";
    // This is where the build's center() put the window, not a placement derived from the saved
    // values.
    EXPECT_EQ(record.position, (PhysicalPosition{240, 90})) << "centred on the primary monitor";
    ASSERT_TRUE(restore_window_state(window, ALL).ok());
    // An explicit restore leaves the refused geometry unapplied as well.
    EXPECT_EQ(record.size, (PhysicalSize{1440, 900}));
    EXPECT_EQ(record.position, (PhysicalPosition{240, 90}));
    run->end();
  }
  const auto saved = window_state::parse_window_state(slurp(state_file()));
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  // At exit the refused entry is overwritten by the window's actual geometry.
  EXPECT_EQ(saved->at("main"), (WindowState{1440, 900, 240, 90, false, true, true, false}));
}

TEST_F(WindowStateServiceTest, AFailedSaveAtExitLeavesThePreviousFile) {
  const WindowStateMap previous = {{"main", WindowState{800, 600, 1, 2, false, true, true, false}}};
  spit(state_file(), window_state::serialize_window_state(previous));
  {
    // Every write fails with EIO, so no save can finish.
    const window_state::WriteCall broken = [](int, const void*, std::size_t) -> ssize_t {
      errno = EIO;
      return -1;
    };
    auto run =
        start(std::make_unique<WindowStateService>(WindowStateOptions{FILE_NAME, ALL}, broken));
    const auto window = open_main(*run);
    memory::user_resizes_window(window, PhysicalSize{1300, 1000});
    run->end();
  }
  const auto saved = window_state::parse_window_state(slurp(state_file()));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*saved, previous);
  // The failed save leaves no temporary beside the state file.
  EXPECT_EQ(names_in(state_file().parent_path()), std::vector<std::string>{FILE_NAME});
}

TEST_F(WindowStateServiceTest, StatesOfWindowsNotOpenedThisRunAreKept) {
  const WindowState other{640, 480, 7, 8, false, true, true, false};
  // The file holds only an entry for a window that this run never opens.
  spit(state_file(), window_state::serialize_window_state({{"other", other}}));
  {
    auto run = start_default();
    (void)open_main(*run);
    run->end();
  }
  const auto saved = window_state::parse_window_state(slurp(state_file()));
  ASSERT_TRUE(saved.ok());
  // At exit the service merges its windows into what was read, so "other" survives unchanged
  // beside the new "main".
  EXPECT_EQ(saved->at("other"), other);
  EXPECT_EQ(saved->at("main").width, 1440u);
}

TEST_F(WindowStateServiceTest, RestoreWithoutTheServiceIsAnError) {
  // No plugins are started, so no window-state service is registered.
  auto run = TestRun::start({}, IDENTIFIER);
  ASSERT_TRUE(run.ok());
  const auto window = open_main(**run);
  const auto restored = restore_window_state(window, ALL);
  ASSERT_FALSE(restored.ok());
  // Restoring without the service fails with not_found rather than doing nothing.
  EXPECT_EQ(restored.error().kind, ErrorKind::not_found);
}

}  // namespace
