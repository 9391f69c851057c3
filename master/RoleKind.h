// RoleKind: the three manager roles a master shares with the other
// candidates of the role's list: the central manager, the resource manager
// and the region manager of this machine's region. The values index the
// role tables.
#pragma once

enum class RoleKind { CM = 0, RESD = 1, REGMGR = 2 };
