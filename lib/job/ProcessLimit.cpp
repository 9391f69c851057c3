#include "job/ProcessLimit.h"
