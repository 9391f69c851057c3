// CV_RouteDaemon: the daemon kinds that a route-flag word names as sender
// (bits 31-28) and receiver (bits 27-24); bits 23-0 carry the AllCommands
// number of the transaction.
#pragma once

enum CV_RouteDaemon : int {
  CV_XactIgnore = 0,
  CV_XactCommand = 1,
  CV_XactSchedd = 2,
  CV_XactCM = 3,
  CV_XactStartd = 4,
  CV_XactStarter = 5,
  CV_XactQueue = 6,
  CV_XactHistory = 7,
  CV_XactAPI = 8,
  CV_XactMaster = 9,
  CV_XactBuf = 10,
  CV_XactRegMgr = 11,
  CV_XactResd = 12,
  CV_XactConfigurator = 13,
};

inline unsigned int make_route_flag(int sender, int receiver, int number) {
  return (static_cast<unsigned>(sender) << 28) | ((static_cast<unsigned>(receiver) << 24) & 0x0F000000u) |
         (static_cast<unsigned>(number) & 0x00FFFFFFu);
}
inline int route_flag_sender(unsigned int w) { return static_cast<int>(w >> 28); }
inline int route_flag_receiver(unsigned int w) { return static_cast<int>((w >> 24) & 0xF); }
inline int route_flag_number(unsigned int w) { return static_cast<int>(w & 0x00FFFFFF); }
