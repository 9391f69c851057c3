// The master's part of the active scheduling daemon list that is not the
// list's own: the notice that no scheduling or execution daemon runs here.
// Until it is built nothing is sent.
#include "Master.h"

void Master::sendDaemonsRunsHere() {}
