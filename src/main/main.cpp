#include "ostrevan/shell/run.h"

namespace {

[[noreturn]] void program_entry() {
  ostrevan::shell::run();
}

}  // namespace

int main() {
  program_entry();
}
