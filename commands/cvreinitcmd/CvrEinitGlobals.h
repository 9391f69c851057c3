// The program state of cvreinitcmd that its messages share: the name the
// messages begin with ("cvreinitcmd").
#pragma once

extern const char* MyName;
