/*
 * Creates an IPv4 UDP socket and binds it to the given port on the any-address, handing the caller
 * its reference, or logging and returning null.
 */
#include "rtp_socket.h"

#include <gio/gio.h>

#include "gst_ref.h"
#include "mediaengine_log.h"

namespace tovan::engine {

GSocket* BindRtpSocket(int port, const char* what) {
    if (port <= 0 || port > 65535) {
        return nullptr;
    }
    GError* error = nullptr;
    GstRef<GSocket> socket(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &error));
    const GstRef<GInetAddress> any(g_inet_address_new_any(G_SOCKET_FAMILY_IPV4));
    const GstRef<GSocketAddress> local(
        g_inet_socket_address_new(any.Get(), static_cast<guint16>(port)));
    // Also reached when g_socket_new failed, in which case error already holds that reason; TRUE
    // asks for address reuse.
    if (!socket || !g_socket_bind(socket.Get(), local.Get(), TRUE, &error)) {
        MediaEngineLog("%s port %d cannot be used: %s\n", what, port,
                       error != nullptr ? error->message : "");
        g_clear_error(&error);
        return nullptr;
    }
    return socket.Release();
}

}  // namespace tovan::engine
