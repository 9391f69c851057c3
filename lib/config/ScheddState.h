// ScheddState: the service state of a scheduling daemon, as the daemon keeps
// it and as its machine record carries it to the managers.
#pragma once

enum ScheddState {
  scheddRunning = 0,
  scheddDrained = 1,
  scheddDraining = 2,
  scheddFlushed = 3,
  scheddFlushing = 4,
  scheddShudownWhenDrained = 5,
  scheddShudownWhenFlushed = 6,
  scheddDown = 7
};
