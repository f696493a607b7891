// The monitors and the pointer as GDK reports them, turned into physical pixels. GDK's work area
// honours _NET_WORKAREA and the panels' struts; GDK3 applies them to the primary monitor only,
// so another monitor's work area is its whole area.
#include <gtk/gtk.h>

#include <algorithm>

#include "backend.h"
#include "core/app_core.h"
#include "window.h"

namespace platform::gtk {
namespace {

Result<GdkDisplay*> display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return make_error(ErrorKind::not_ready, "there is no display");
  return display;
}

unsigned physical_length(int length, int scale) {
  return static_cast<unsigned>(std::max(0, length)) * static_cast<unsigned>(scale);
}

MonitorInfo monitor_info(GdkMonitor* monitor) {
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle geometry;
  GdkRectangle work_area;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  MonitorInfo info;
  if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
  info.size = {physical_length(geometry.width, scale), physical_length(geometry.height, scale)};
  info.position = {geometry.x * scale, geometry.y * scale};
  info.work_area = {work_area.x * scale, work_area.y * scale,
                    physical_length(work_area.width, scale),
                    physical_length(work_area.height, scale)};
  info.scale_factor = scale;
  return info;
}

}  // namespace

Result<PhysicalPoint> GtkBackend::cursor_position() {
  assert_main_thread();
  auto shown = display();
  if (!shown) return shown.error();
  GdkSeat* seat = gdk_display_get_default_seat(shown.value());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return make_error(ErrorKind::unsupported, "the display has no pointer");
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // GDK positions are in its own pixels; on X11 one scale holds for every monitor.
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(shown.value(), x, y);
  const int scale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
  return PhysicalPoint{static_cast<double>(x) * scale, static_cast<double>(y) * scale};
}

Result<std::vector<MonitorInfo>> GtkBackend::available_monitors() {
  assert_main_thread();
  auto shown = display();
  if (!shown) return shown.error();
  std::vector<MonitorInfo> monitors;
  const int count = gdk_display_get_n_monitors(shown.value());
  for (int index = 0; index < count; ++index) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(shown.value(), index)) {
      monitors.push_back(monitor_info(monitor));
    }
  }
  return monitors;
}

Result<std::optional<MonitorInfo>> GtkBackend::primary_monitor() {
  assert_main_thread();
  auto shown = display();
  if (!shown) return shown.error();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(shown.value());
  if (!monitor) return std::optional<MonitorInfo>();
  return std::optional<MonitorInfo>(monitor_info(monitor));
}

}  // namespace platform::gtk
