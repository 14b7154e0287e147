/*
 * Runs one RTSP server per device on a GLib main context of its own, each with a shared
 * test-picture factory mounted at two paths. Start initialises GStreamer, checks the picture's
 * elements, builds and binds every server, adds a session sweep and only then starts the video
 * thread that runs the loop. From then on SetServing and Shutdown pass their work to that thread
 * through RunThere and block until it has run. Silence and Listen take a device's listening source
 * away and put it back, and Shutdown silences every server, lets the loop quit at low priority,
 * joins the thread and releases what Start made.
 */
#include "video_service.h"

#include <future>
#include <utility>

#include "output.h"

namespace devsim {

namespace {

constexpr char kViewerRole[] = "viewer";
// Both paths get the same factory, whose media is shared, so viewers on either path share one
// encoder.
constexpr const char* kPaths[] = {"/live/ch00", "/live/ch00_0"};
// Elements of the test picture: missing ones are reported at start, not at a viewer's request.
constexpr const char* kElements[] = {"videotestsrc", "capsfilter", "textoverlay", "x264enc",
                                     "rtph264pay"};
// How often sessions whose viewer vanished without a TEARDOWN are looked for.
constexpr guint kSweepSeconds = 2;

// A work item handed to the video thread. Threads: made by the caller, run and deleted by the
// video thread; the promise carries the end back to the waiting caller.
struct Call {
    std::function<void()> work;
    std::promise<void> done;
};

// Returning G_SOURCE_REMOVE runs the work once; set_value wakes RunThere's wait, and the destroy
// notify given there deletes the Call afterwards.
gboolean RunCall(gpointer data) {
    auto* call = static_cast<Call*>(data);
    call->work();
    call->done.set_value();
    return G_SOURCE_REMOVE;
}

// Session filter that removes every session; the list it yields holds a reference to each, which
// the caller frees.
GstRTSPFilterResult RemoveSession(GstRTSPSessionPool*, GstRTSPSession*, gpointer) {
    return GST_RTSP_FILTER_REMOVE;
}

GstRTSPFilterResult RemoveClient(GstRTSPServer*, GstRTSPClient*, gpointer) {
    return GST_RTSP_FILTER_REMOVE;
}

gboolean QuitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// Basic and Digest both: the viewer picks. Either way the factory's role is needed to play.
void RequireCredentials(GstRTSPServer* rtsp, GstRTSPMediaFactory* factory,
                        const VideoDevice& device) {
    // The single token carries the viewer role to both the Basic and the Digest entry, so either
    // method grants the same role.
    GstRTSPAuth* auth = gst_rtsp_auth_new();
    GstRTSPToken* token =
        gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kViewerRole, nullptr);
    gchar* basic = gst_rtsp_auth_make_basic(device.user.c_str(), device.password.c_str());
    gst_rtsp_auth_add_basic(auth, basic, token);
    g_free(basic);
    gst_rtsp_auth_add_digest(auth, device.user.c_str(), device.password.c_str(), token);
    gst_rtsp_token_unref(token);
    gst_rtsp_auth_set_supported_methods(
        auth, static_cast<GstRTSPAuthMethod>(GST_RTSP_AUTH_BASIC | GST_RTSP_AUTH_DIGEST));
    gst_rtsp_server_set_auth(rtsp, auth);
    g_object_unref(auth);
    // Access lets the authenticated viewer reach the factory; construct lets it build the shared
    // media when none exists yet.
    gst_rtsp_media_factory_add_role(factory, kViewerRole, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                    G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                    G_TYPE_BOOLEAN, TRUE, nullptr);
}

// Each PLAY, including one joining a stream already running, forces a key frame; a null context is
// ignored.
void OnPlayRequest(GstRTSPClient*, GstRTSPContext* context, gpointer) {
    if (context != nullptr) {
        RequestKeyPicture(context->media);
    }
}

// Hooked per client, so every client's PLAY requests reach OnPlayRequest.
void OnClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer) {
    g_signal_connect(client, "play-request", G_CALLBACK(OnPlayRequest), nullptr);
}

}  // namespace

VideoService::VideoService(VideoSettings settings) : m_settings(settings) {}

VideoService::~VideoService() {
    Shutdown();
}

// Each mount takes its own factory reference, and the final unref drops the creation reference,
// leaving the mount points as the only owners.
VideoService::Server VideoService::MakeServer(const VideoDevice& device) const {
    Server server;
    server.ip = device.ip;
    server.address = device.address;
    server.rtsp = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server.rtsp, device.ip.c_str());
    gst_rtsp_server_set_service(server.rtsp, std::to_string(m_settings.port).c_str());
    // Connections are served on the video thread itself rather than one more thread per device.
    GstRTSPThreadPool* threads = gst_rtsp_server_get_thread_pool(server.rtsp);
    gst_rtsp_thread_pool_set_max_threads(threads, 0);
    g_object_unref(threads);

    g_signal_connect(server.rtsp, "client-connected", G_CALLBACK(OnClientConnected), nullptr);
    GstRTSPMediaFactory* factory =
        NewTestPictureFactory(device.name, m_settings.picture, m_settings.jitter);
    // Authentication applies when either field is set, so a user with an empty password still has
    // to log in.
    if (!device.user.empty() || !device.password.empty()) {
        RequireCredentials(server.rtsp, factory, device);
    }
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server.rtsp);
    for (const char* path : kPaths) {
        gst_rtsp_mount_points_add_factory(mounts, path,
                                          static_cast<GstRTSPMediaFactory*>(g_object_ref(factory)));
    }
    g_object_unref(mounts);
    g_object_unref(factory);
    return server;
}

// On a Listen failure the servers made so far stay in m_servers with no thread running; Shutdown,
// run by the destructor, releases them.
bool VideoService::Start(const std::vector<VideoDevice>& devices, std::string& error) {
    GError* failure = nullptr;
    if (!gst_init_check(nullptr, nullptr, &failure)) {
        error = std::string("GStreamer does not start: ") +
                (failure != nullptr ? failure->message : "unknown reason");
        g_clear_error(&failure);
        return false;
    }
    for (const char* element : kElements) {
        GstElementFactory* found = gst_element_factory_find(element);
        if (found == nullptr) {
            error = std::string("no GStreamer element ") + element +
                    " (x264enc: gstreamer1.0-plugins-ugly); --no-video runs without";
            return false;
        }
        gst_object_unref(found);
    }
    // A private context rather than the global default, so these sources are dispatched only by
    // the video thread.
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_servers.reserve(devices.size());
    for (const VideoDevice& device : devices) {
        m_servers.push_back(MakeServer(device));
        if (!Listen(m_servers.back(), error)) {
            return false;
        }
    }
    // Attached before the thread starts, so nothing else dispatches this context yet.
    m_sweep = g_timeout_source_new_seconds(kSweepSeconds);
    g_source_set_callback(m_sweep, SweepSessions, this, nullptr);
    g_source_attach(m_sweep, m_context);
    // Making m_context the thread default sends sources created on this thread to it.
    m_thread = std::thread([this] {
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        g_main_context_pop_thread_default(m_context);
    });
    return true;
}

// Already listening counts as success; on failure listener stays null, so a later SetServing can
// try again.
bool VideoService::Listen(Server& server, std::string& error) {
    if (server.listener != nullptr) {
        return true;
    }
    GError* failure = nullptr;
    GSource* listener = gst_rtsp_server_create_source(server.rtsp, nullptr, &failure);
    if (listener == nullptr) {
        error = "cannot serve RTSP at " + server.ip + ":" + std::to_string(m_settings.port) + ": " +
                (failure != nullptr ? failure->message : "unknown reason");
        g_clear_error(&failure);
        return false;
    }
    // Only once attached does the loop accept connections on the device's address.
    g_source_attach(listener, m_context);
    server.listener = listener;
    return true;
}

void VideoService::Silence(Server& server) {
    if (server.listener != nullptr) {
        // The source holds the only reference to the listening socket: it closes here.
        g_source_destroy(server.listener);
        g_source_unref(server.listener);
        server.listener = nullptr;
    }
    // Sessions first: a viewer over UDP keeps getting packets until its session goes, whatever
    // becomes of its connection.
    GstRTSPSessionPool* sessions = gst_rtsp_server_get_session_pool(server.rtsp);
    // REMOVE for each session stops its streaming, UDP included; the returned references are
    // dropped here.
    g_list_free_full(gst_rtsp_session_pool_filter(sessions, RemoveSession, nullptr),
                     g_object_unref);
    g_object_unref(sessions);
    g_list_free_full(gst_rtsp_server_client_filter(server.rtsp, RemoveClient, nullptr),
                     g_object_unref);
}

// Runs every kSweepSeconds on the video thread; cleanup removes sessions whose timeout ran out,
// and G_SOURCE_CONTINUE keeps the timer until Shutdown destroys it.
gboolean VideoService::SweepSessions(gpointer self) {
    // A viewer that vanished without TEARDOWN would keep the encoder running for good.
    for (Server& server : static_cast<VideoService*>(self)->m_servers) {
        GstRTSPSessionPool* sessions = gst_rtsp_server_get_session_pool(server.rtsp);
        gst_rtsp_session_pool_cleanup(sessions);
        g_object_unref(sessions);
    }
    return G_SOURCE_CONTINUE;
}

// Lambdas may capture the caller's locals by reference: the caller waits here until set_value, so
// they outlive the work.
void VideoService::RunThere(std::function<void()> work) {
    auto* call = new Call{std::move(work), {}};
    std::future<void> done = call->done.get_future();
    g_main_context_invoke_full(m_context, G_PRIORITY_DEFAULT, RunCall, call,
                               [](gpointer data) { delete static_cast<Call*>(data); });
    done.wait();
}

// A null context means Start never built the loop, so nothing is named. Example: one device's
// address with serve true, already listening, gives named 1 and done 1.
VideoService::Outcome VideoService::SetServing(std::optional<in_addr> only, bool serve) {
    Outcome outcome;
    if (m_context == nullptr) {
        return outcome;
    }
    RunThere([&] {
        for (Server& server : m_servers) {
            // Compared by s_addr, so every server sharing the address is counted and acted on.
            if (only && only->s_addr != server.address.s_addr) {
                continue;
            }
            ++outcome.named;
            if (!serve) {
                Silence(server);
                ++outcome.done;
                continue;
            }
            std::string error;
            if (Listen(server, error)) {
                ++outcome.done;
            } else {
                // The device stays silent and is not counted, so done falls below named; the other
                // devices are still tried.
                WarnLine("%s", error.c_str());
            }
        }
    });
    return outcome;
}

// Safe to call twice and from the destructor: the thread is joinable only once and every pointer
// is nulled after release.
void VideoService::Shutdown() {
    if (m_thread.joinable()) {
        RunThere([this] {
            for (Server& server : m_servers) {
                Silence(server);
            }
            // Destroyed on the video thread, so no sweep runs over servers after they were
            // silenced.
            g_source_destroy(m_sweep);
            // Low priority: the connections' own closing, queued at default priority, runs first.
            GSource* quit = g_idle_source_new();
            g_source_set_priority(quit, G_PRIORITY_LOW);
            g_source_set_callback(quit, QuitLoop, m_loop, nullptr);
            g_source_attach(quit, m_context);
            g_source_unref(quit);
        });
        // Returns once the low-priority quit has run; only this thread touches the servers after
        // it.
        m_thread.join();
    }
    for (Server& server : m_servers) {
        // A listener left here belongs to a Start that failed before the thread ran; otherwise
        // Silence has nulled it.
        if (server.listener != nullptr) {
            g_source_destroy(server.listener);
            g_source_unref(server.listener);
        }
        // Dropping the server releases its mount points and, with them, the factory references.
        g_object_unref(server.rtsp);
    }
    m_servers.clear();
    // Null when Start stopped before creating the sweep.
    if (m_sweep != nullptr) {
        g_source_destroy(m_sweep);
        g_source_unref(m_sweep);
        m_sweep = nullptr;
    }
    if (m_loop != nullptr) {
        g_main_loop_unref(m_loop);
        m_loop = nullptr;
    }
    if (m_context != nullptr) {
        g_main_context_unref(m_context);
        m_context = nullptr;
    }
}

}  // namespace devsim
