// StepWorkerThread starts and runs the scheduling daemon's worker threads
// that act on one step with an integer argument (complete, vacate, remove).
// The starter takes one step reference and hands the thread a heap cell;
// the thread body frees the cell and gives the reference back. A start
// that fails logs "<starter>: Cannot start thread to <what> step <id>,
// rc = <rc>", frees the cell and gives the reference back at once; a start
// that works logs "<starter>: Thread TI-<n> successfully started to <what>
// step <id>." under the transaction category.
// Thread-safe; holds nothing between calls.
#pragma once

class ScheddStep;

class StepWorkerThread {
 public:
  // Starts entry(ss, arg) on a thread named name (control argument 0).
  // fn is the starter's signature text for the log and the reference
  // label; what is the verb of the messages. arg is a heap cell or null,
  // owned from here on. A null step does nothing (arg is freed).
  static void start(ScheddStep* ss, void (*entry)(void*, void*), int* arg, const char* name, const char* fn,
                    const char* what);
  // The thread body: work(ss, arg) under the step's write lock (label),
  // then the cell is freed and the step reference released.
  static void run(void* step, void* arg, const char* label, void (*work)(ScheddStep* ss, int* arg));
};
