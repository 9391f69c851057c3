// The X activity notice of the operator and query commands.
#include "Startd.h"
#include "StartdMachine.h"

void Startd::xEvent() {
  if (StartdMachine* m = localMachine()) m->recordXEvent();
  updatecontext();
}
