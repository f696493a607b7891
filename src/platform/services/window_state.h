// The window-state service with its seams open, for tests: the writer of the state file and what
// the service holds for each window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/services.h"
#include "services/window_state_file.h"

namespace platform::window_state {

inline constexpr std::string_view SERVICE_NAME = "window-state";

enum class Unsaved { leave, show };

class WindowStateService final : public Plugin {
 public:
  explicit WindowStateService(WindowStateOptions options, WriteCall write_call = {});

  std::string_view name() const override { return SERVICE_NAME; }
  Result<void> initialize(const ApplicationHandle& app) override;
  void on_window_created(const ApplicationHandle& app, const AppWindow& window) override;
  void on_window_event(const AppWindow& window, WindowEvent event) override;
  void on_exit(const ApplicationHandle& app) override;

  // Puts back what was saved for the window's label, for the kinds in `flags`, and shows and
  // focuses the window unless it was saved hidden; `when_unsaved` says whether a window with no
  // saved state is shown too. Main thread.
  Result<void> restore(const AppWindow& window, std::uint32_t flags, Unsaved when_unsaved) const;
  // Writes every window known to the service: those seen in this run with their latest state,
  // and those only found in the file as they were read.
  Result<void> save();

  const std::filesystem::path& file_path() const { return path_; }
  std::optional<WindowState> saved_state(std::string_view label) const;
  std::optional<WindowState> tracked_state(std::string_view label) const;

 private:
  struct Restored {
    Result<void> result;
    std::optional<WindowState> placed;  // the saved state as the monitors let it back; none unsaved
  };
  Restored restore_placed(const AppWindow& window, std::uint32_t flags, Unsaved when_unsaved) const;
  void record(const AppWindow& window);

  WindowStateOptions options_;
  WriteCall write_call_;
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  WindowStateMap saved_;    // what the file said, and what closed windows left
  WindowStateMap tracked_;  // the latest state of each window seen in this run
  std::map<std::string, AppWindow, std::less<>> windows_;  // open windows being tracked
};

}  // namespace platform::window_state
