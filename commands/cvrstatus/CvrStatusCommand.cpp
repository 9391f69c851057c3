#include "CvrStatusCommand.h"

// Skeleton: filled in by the main flow change.
int cvrstatus_main(int, char**) { return 1; }
