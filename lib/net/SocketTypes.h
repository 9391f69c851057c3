// Socket kinds and families of machine queues and listeners.
#pragma once

enum SocketType : int { SockStream = 1, SockDgram = 2 };
enum SocketFamily : int { AfUnix = 1, AfInet = 2, AfInet6 = 10 };
