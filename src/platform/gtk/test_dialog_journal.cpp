/*
 * Holds one process-wide journal path behind a mutex; journal_dialog appends each entry as one
 * JSON line to that file while a path is set, and does nothing before set_test_dialog_journal
 * runs.
 */
#include "test_dialog_journal.h"

#include <fstream>
#include <mutex>
#include <optional>

#include "platform/gtk/test_dialog_journal.h"

namespace platform::gtk {
namespace {

struct JournalSlot {
  std::mutex mutex;
  std::optional<std::filesystem::path> file;
};

JournalSlot& slot() {
  static JournalSlot instance;
  return instance;
}

}  // namespace

void set_test_dialog_journal(std::filesystem::path file) {
  std::lock_guard lock(slot().mutex);
  slot().file = std::move(file);
}

void journal_dialog(const nlohmann::json& entry) {
  std::lock_guard lock(slot().mutex);
  if (!slot().file) return;
  std::ofstream out(*slot().file, std::ios::app);
  out << entry.dump() << '\n';
}

}  // namespace platform::gtk
