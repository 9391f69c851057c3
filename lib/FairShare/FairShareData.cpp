/*
 * Builds a record from its three values without checking them.
 */
#include "FairShare/FairShareData.h"

FairShareData::FairShareData(const char* name, double used_shares, time_t time_stamp)
    : _name(name), _used_shares(used_shares), _time_stamp(time_stamp) {}
