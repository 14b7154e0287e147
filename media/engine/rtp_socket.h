// The UDP socket a channel's RTP goes out of and comes in on: both directions share the local
// port, as intercom devices expect. Threads: any.
#pragma once

typedef struct _GSocket GSocket;

namespace tovan::engine {

// Bound to the port on every local address; null (logged, naming what) when it cannot be had.
GSocket* BindRtpSocket(int port, const char* what);

}  // namespace tovan::engine
