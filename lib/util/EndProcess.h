// end_process ends the process at once with status rc, as _exit does: no
// destructor of a static and no atexit handler runs, since the daemon's
// other threads may still use them. Buffered output is flushed first, and a
// build with LeakSanitizer runs the leak check that a normal exit would
// run, so a daemon that ends this way is still checked for leaks (a leak
// found ends the process with the checker's status instead).
// Safe to call from any thread; never returns.
#pragma once

[[noreturn]] void end_process(int rc);
