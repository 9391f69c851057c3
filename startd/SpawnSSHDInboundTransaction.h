// SpawnSSHDInboundTransaction (SpawnSSHDCmd 241): the MPICH task request's
// handler, registered under its own code.
#pragma once

#include "SpawnMpichParallelTaskInboundTransaction.h"

class SpawnSSHDInboundTransaction : public SpawnMpichParallelTaskInboundTransaction {};
