// The thread that resolves the addresses of every machine the daemon knows,
// so that the first connection to each does not wait for the resolver.
#include "Startd.h"
#include "net/Machine.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/Ref.h"

void Startd::hostnameResolutionThread() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_COMMAND_TRACE, "%s: Entered\n", fn);
  // Copied under the registry's lock; the slow look-ups run without it.
  std::vector<Machine*> machines = Machine::snapshot(fn);
  dprintfx(D_COMMAND_TRACE, "%s: Copied to machine list\n", fn);
  for (Machine* m : machines) {
    auto held = Ref<Machine>::adopt(m, fn);
    dprintfx(D_COMMAND_TRACE, "%s: resolving %s\n", fn, m->name());
    m->get_addr_info();
  }
  dprintfx(D_COMMAND_TRACE, "%s: Exiting\n", fn);
}

void Startd::startHostnameResolution() {
  if (!(startd_environment_flags & RESOLVE_ADDRESSES)) return;
  ThreadAttrs attrs;
  // A daemon without the thread resolves each address when it first needs it.
  if (Thread::start(attrs, hostnameResolutionThread, 0, "Startd::hostnameResolutionThread") < 0)
    dprintfx(D_ALWAYS, "%s: cannot start the thread Startd::hostnameResolutionThread.\n", myName());
}
