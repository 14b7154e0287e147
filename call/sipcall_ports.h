// Local ports: the SIP port's check before nua binds it, and RTP ports for calls. Threads: any;
// the next RTP port to try is an atomic.
#pragma once

#include <string>

namespace tovan::sipcall {

// An even UDP port p in 20000..29998 with p and p + 1 both free on every address right now (the
// media engine binds them so); the sockets are closed again. -1 when none is free.
int PickMediaPort();

// Whether UDP and TCP can bind the address and port right now (both closed again). nua leaks
// a little when its own bind fails, so the agent asks first.
bool CanListen(const std::string& address, int port);

}  // namespace tovan::sipcall
