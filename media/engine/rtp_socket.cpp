#include "rtp_socket.h"

#include <gio/gio.h>

#include "mediaengine_log.h"

namespace tovan::engine {

GSocket* BindRtpSocket(int port, const char* what) {
    if (port <= 0 || port > 65535) {
        return nullptr;
    }
    GError* error = nullptr;
    GSocket* socket =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &error);
    GInetAddress* any = g_inet_address_new_any(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* local = g_inet_socket_address_new(any, static_cast<guint16>(port));
    const bool bound = socket != nullptr && g_socket_bind(socket, local, TRUE, &error);
    g_object_unref(local);
    g_object_unref(any);
    if (!bound) {
        MediaEngineLog("%s port %d cannot be used: %s\n", what, port,
                       error != nullptr ? error->message : "");
        g_clear_error(&error);
        if (socket != nullptr) {
            g_object_unref(socket);
        }
        return nullptr;
    }
    return socket;
}

}  // namespace tovan::engine
