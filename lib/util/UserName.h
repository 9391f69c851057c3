// The user name of a uid from the password database, with a buffer that
// grows until the entry fits. Empty when the uid has no entry; errno then
// holds the lookup's error (ENOENT for "no such user"). Thread-safe.
#pragma once

#include <sys/types.h>

#include "util/String.h"

string user_name_of(uid_t uid);
