// Linked into the system test programs that use the SQLite ODBC driver: the
// driver keeps a few allocations of its own from its first connect until the
// process ends. They are the driver's, and the leak checker is told so. It
// can match them only while the driver stays mapped, and the driver manager
// unloads it when the last connection closes: so it is loaded here at start
// and never unloaded; the driver has no frame pointers, so only full
// unwinding finds it in an allocation stack.
#include <dlfcn.h>

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libsqlite3odbc.so\n";
}
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

namespace {

const void* const kDriver =
    *CVR_SQLITE_ODBC_DRIVER ? dlopen(CVR_SQLITE_ODBC_DRIVER, RTLD_NOW | RTLD_NODELETE) : nullptr;

}  // namespace
