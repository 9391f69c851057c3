// The file-system monitor's set-up and the switches its thresholds use.
// Until it is built no file system is watched and nothing is switched.
#include "Master.h"

void Master::start_fs_monitor() {}
int Master::enableLogs(int) {
  return 1;
}
void Master::enableSavelogs(int) {}
void Master::enableAccounting(int) {}
void Master::enableReservationAccounting(int) {}
