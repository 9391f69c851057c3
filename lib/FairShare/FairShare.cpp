#include "FairShare/FairShare.h"

std::atomic<bool> FairShare::on_{false};
std::atomic<int> FairShare::interval_{0};
