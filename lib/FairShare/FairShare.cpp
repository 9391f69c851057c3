/*
 * Stores the two fair-share switches as independent atomics and looks up order names, answering
 * null for numbers outside the name array.
 */
#include "FairShare/FairShare.h"

std::atomic<bool> FairShare::on_{false};
std::atomic<int> FairShare::interval_{0};

const char* const FairShare::fair_share_orders[FairShare::fair_share_order_count] = {
    "FAIR_SHARE_RESET", "FAIR_SHARE_RESTORE", "FAIR_SHARE_SAVE"};

const char* FairShare::orderName(int order) {
  return (order >= 0 && order < fair_share_order_count) ? fair_share_orders[order] : nullptr;
}
