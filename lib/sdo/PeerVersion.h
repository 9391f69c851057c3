// The protocol version of the peer the calling thread talks to, by which the
// wire forms that have older variants (ContextList's) are written and read.
//
// sdo/ knows no peers: the layer that keeps them installs the answer
// (net/Machine.cpp answers with the last known version of the calling
// thread's remote machine). Before an answer is installed, and for a thread
// without a peer, calling_peer_version() is kNoPeerVersion and the forms are
// written and read as for a peer at CV_PROTOCOL_VERSION.
//
// Thread safety: calling_peer_version() may be called from any thread; the
// source is installed during static initialisation (or by a test, which puts
// back the source set_peer_version_source answered).
#pragma once

#include "sdo/ProtocolVersion.h"

// What calling_peer_version() answers for a thread that has no peer.
constexpr int kNoPeerVersion = -1000;

// Answers the calling thread's peer version, or kNoPeerVersion.
using PeerVersionSource = int (*)();
// Installs source (null: none) and answers the source it replaces.
PeerVersionSource set_peer_version_source(PeerVersionSource source);

int calling_peer_version();
