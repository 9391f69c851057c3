#include "base_class/DriverPin.h"

#include <dlfcn.h>
#include <link.h>

#include <vector>

namespace {
int collect(dl_phdr_info* info, size_t, void* data) {
  auto* names = static_cast<std::vector<std::string>*>(data);
  if (info->dlpi_name && info->dlpi_name[0] == '/') names->emplace_back(info->dlpi_name);
  return 0;
}

std::vector<std::string> mapped_objects() {
  std::vector<std::string> names;
  dl_iterate_phdr(collect, &names);
  return names;
}
}  // namespace

DriverPin::DriverPin() {
  for (std::string& n : mapped_objects()) before_.insert(std::move(n));
}

void DriverPin::keepNewObjects() {
  for (const std::string& n : mapped_objects()) {
    if (before_.count(n)) continue;
    // A second reference that is never closed, on an object that is already
    // mapped (NOLOAD): it stays until the process ends.
    dlopen(n.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
  // A failed dl call of this thread (one of these opens, an object that
  // cannot be opened by its name, or one of the driver manager's symbol
  // probes) leaves the C library's per-thread error record allocated until
  // it has been read twice. Nobody reads it here, and the leak checker
  // reports it at the end of the process: it is read and freed now.
  while (dlerror() != nullptr) {
  }
}
