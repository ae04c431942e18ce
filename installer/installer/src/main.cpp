// TarveloInstaller: started by the product's updater, silent, no window.
#include "events/src/logging.hpp"
#include "inheritable_thread_local/src/fatal.hpp"
#include "installer/installer/src/install_main.hpp"

int wmain() {
  events::use_binary_stdio();
  return itl::run_main([] { return static_cast<int>(installer::installer_main()); });
}
