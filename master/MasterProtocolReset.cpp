// The protocol reset passed on to this machine's managed daemons. Until it
// is built nothing is passed on.
#include "Master.h"

void Master::reset_protocol(string&, int) {}
