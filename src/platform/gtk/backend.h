// The GTK backend object. What it keeps is what its one application shares across windows: the
// web context, made with the first window, and the hot keys' grabs. Windows and the installed menu
// are the core's; GTK's own process-wide parts (the display, the main loop) stay GTK's.
#pragma once

#include <memory>
#include <thread>

#include "core/backend.h"
#include "platform/gtk/gtk_backend.h"

namespace platform::gtk {

class HotKeyGrabs;
class WebContextHolder;

class GtkBackend final : public Backend {
 public:
  GtkBackend(WebContextSetup setup, DialogObserver dialogs);
  ~GtkBackend() override;
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  Result<std::unique_ptr<backend::EventLoop>> make_event_loop(
      const GeneratedContext& context) override;
  Result<std::unique_ptr<backend::WindowImpl>> create_window(const ApplicationHandle& app,
                                                             backend::NewWindow spec) override;
  Result<std::shared_ptr<const backend::RenderedMenu>> render_menu(const ApplicationHandle& app,
                                                                   const Menu& menu) override;
  Result<void> register_hot_key(const ApplicationHandle& app, const HotKeyBinding& binding,
                                std::function<void(ShortcutState)> on_event) override;
  Result<void> unregister_hot_key(const HotKeyBinding& binding) override;
  void show_message_dialog(const ApplicationHandle& app, const MessageDialogRequest& request,
                           const NativeWindow* parent) override;
  void show_question_dialog(const ApplicationHandle& app, QuestionDialogRequest request,
                            const NativeWindow* parent) override;
  void show_save_panel(
      const ApplicationHandle& app, const SavePanelRequest& request, const NativeWindow* parent,
      std::function<void(std::optional<std::filesystem::path>)> on_answer) override;
  Result<PhysicalPoint> cursor_position() override;
  Result<std::vector<MonitorInfo>> available_monitors() override;
  Result<std::optional<MonitorInfo>> primary_monitor() override;

 private:
  // Thread affinity of the main-thread operations, checked in debug builds.
  void assert_main_thread() const;

  std::thread::id main_thread_;
  WebContextSetup web_context_setup_;
  DialogObserver dialog_observer_;
  std::unique_ptr<WebContextHolder> web_context_;
  std::unique_ptr<HotKeyGrabs> hot_keys_;  // made with the first hot key
};

// The GTK main loop on this thread; an error when the process already has one or no display.
Result<std::unique_ptr<backend::EventLoop>> make_event_loop(const GeneratedContext& context);

}  // namespace platform::gtk
