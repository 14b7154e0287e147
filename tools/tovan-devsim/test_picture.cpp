#include "test_picture.h"

#include <gst/video/video.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "output.h"
#include "time_code.h"

namespace devsim {

namespace {

constexpr char kPictureData[] = "devsim-picture";
constexpr guint kBackground = 0xff203040;       // ARGB, dark slate
constexpr uint8_t kWhite[3] = {235, 128, 128};  // Y, U, V
constexpr uint8_t kShade[3] = {16, 128, 128};

// What a factory draws. Threads: made once, then only read (by the video thread when it builds
// a media); immutable, so unguarded.
struct Picture {
    std::string markupName;
    PictureFormat format;
    FrameJitter jitter;
};

// 5×7 glyphs of the clock's characters, one byte per row, bit 4 leftmost.
constexpr uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}};
constexpr uint8_t kColon[7] = {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00};
constexpr uint8_t kPoint[7] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C};

const uint8_t* Glyph(char c) {
    if (c >= '0' && c <= '9') {
        return kDigits[c - '0'];
    }
    return c == ':' ? kColon : c == '.' ? kPoint : nullptr;
}

// Rectangles into one mapped I420 frame, clipped to it. Threads: the streaming thread that mapped
// the frame; unguarded.
class Canvas {
public:
    explicit Canvas(GstVideoFrame& frame)
        : m_frame(frame),
          m_width(GST_VIDEO_FRAME_WIDTH(&frame)),
          m_height(GST_VIDEO_FRAME_HEIGHT(&frame)) {}

    int Width() const { return m_width; }
    int Height() const { return m_height; }

    void Fill(int x, int y, int w, int h, const uint8_t color[3]) {
        const int x0 = std::max(x, 0);
        const int y0 = std::max(y, 0);
        const int x1 = std::min(x + w, m_width);
        const int y1 = std::min(y + h, m_height);
        if (x0 >= x1 || y0 >= y1) {
            return;
        }
        FillPlane(0, x0, y0, x1, y1, color[0]);
        // Chroma has half the resolution both ways.
        FillPlane(1, x0 / 2, y0 / 2, (x1 + 1) / 2, (y1 + 1) / 2, color[1]);
        FillPlane(2, x0 / 2, y0 / 2, (x1 + 1) / 2, (y1 + 1) / 2, color[2]);
    }

private:
    void FillPlane(int plane, int x0, int y0, int x1, int y1, uint8_t value) {
        auto* data = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&m_frame, plane));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&m_frame, plane);
        for (int row = y0; row < y1; ++row) {
            std::fill(data + static_cast<ptrdiff_t>(row) * stride + x0,
                      data + static_cast<ptrdiff_t>(row) * stride + x1, value);
        }
    }

    GstVideoFrame& m_frame;
    const int m_width;
    const int m_height;
};

// Where a point moving at speed through [0, span] is at time t, bouncing off both ends.
double Bounce(double t, double speed, double span) {
    if (span <= 0) {
        return 0;
    }
    const double at = std::fmod(t * speed, 2 * span);
    return at <= span ? at : 2 * span - at;
}

// Draws what changes with every frame straight into it: far cheaper than a test pattern and text
// laid out anew each frame, which counts with sixteen devices on two cores. Threads: the media's
// streaming thread only; unguarded.
class FrameDrawer {
public:
    explicit FrameDrawer(const PictureFormat& format)
        : m_fps(static_cast<double>(format.fps) / format.secondsPerFrame) {
        gst_video_info_set_format(&m_info, GST_VIDEO_FORMAT_I420, format.width, format.height);
    }

    void Draw(GstBuffer* buffer) {
        GstVideoFrame frame;
        if (!gst_video_frame_map(&frame, &m_info, buffer, GST_MAP_WRITE)) {
            return;
        }
        Canvas canvas(frame);
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const int scale = std::max(1, canvas.Height() / 120);
        // Below the name, which the text overlay draws at the top left.
        const int clockX = canvas.Width() * 25 / 640;
        const int clockY = canvas.Height() * 68 / 480;
        const int clockBottom = DrawClock(canvas, now, clockX, clockY, scale);
        DrawBall(canvas, clockBottom + 2 * scale);
        DrawTimeCode(canvas, now);
        gst_video_frame_unmap(&frame);
        ++m_frames;
    }

private:
    // The wall-clock time at which the frame passes, so a viewer's delay can be read off its
    // screen. Returns the bottom edge.
    int DrawClock(Canvas& canvas, const timespec& now, int x, int y, int scale) {
        tm local{};
        localtime_r(&now.tv_sec, &local);
        char text[64];
        const int length =
            std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                          local.tm_sec, static_cast<long>(now.tv_nsec / 1000000));
        const int advance = 6 * scale;
        canvas.Fill(x - scale, y - scale, std::max(length, 0) * advance + scale, 9 * scale, kShade);
        for (int i = 0; i < length && i < static_cast<int>(sizeof(text)); ++i) {
            const uint8_t* glyph = Glyph(text[i]);
            for (int row = 0; glyph != nullptr && row < 7; ++row) {
                for (int column = 0; column < 5; ++column) {
                    if (glyph[row] & (0x10 >> column)) {
                        canvas.Fill(x + i * advance + column * scale, y + row * scale, scale, scale,
                                    kWhite);
                    }
                }
            }
        }
        return y + 8 * scale;
    }

    // The same time as the clock, for programs: blocks of 16 by 24 pixels at 640x480, so they
    // stay readable after H.264 and in a small tile, on a black margin of one block near the
    // bottom edge, drawn over the ball.
    void DrawTimeCode(Canvas& canvas, const timespec& now) {
        const int width = std::max(2, canvas.Width() / 40);
        const int height = std::max(2, canvas.Height() / 20);
        const int x = width;
        const int y = canvas.Height() - height - canvas.Height() / 40;
        canvas.Fill(x - width, y - height / 2, (kTimeCodeBlocks + 2) * width, 2 * height, kShade);
        const auto blocks = TimeCodeBlocks(MillisecondsOfDay(now));
        for (int i = 0; i < kTimeCodeBlocks; ++i) {
            if (blocks[i]) {
                canvas.Fill(x + i * width, y, width, height, kWhite);
            }
        }
    }

    // A ball bouncing about the area below top.
    void DrawBall(Canvas& canvas, int top) {
        const int radius = std::max(2, canvas.Height() / 16);
        const double t = static_cast<double>(m_frames) / m_fps;
        const double spanX = canvas.Width() - 2.0 * radius;
        const double spanY = canvas.Height() - top - 2.0 * radius;
        const int cx = radius + static_cast<int>(Bounce(t, canvas.Width() / 3.0, spanX));
        const int cy = top + radius + static_cast<int>(Bounce(t, canvas.Height() / 4.0, spanY));
        for (int dy = -radius; dy <= radius; ++dy) {
            const int half = static_cast<int>(std::sqrt(radius * radius - dy * dy));
            canvas.Fill(cx - half, cy + dy, 2 * half + 1, 1, kWhite);
        }
    }

    GstVideoInfo m_info{};
    const double m_fps;
    uint64_t m_frames = 0;
};

GstPadProbeReturn DrawFrame(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    static_cast<FrameDrawer*>(data)->Draw(buffer);
    return GST_PAD_PROBE_OK;
}

GstElement* Make(const char* factory, const char* name, GstElement* bin, bool& ok) {
    GstElement* element = gst_element_factory_make(factory, name);
    if (element == nullptr) {
        WarnLine("no GStreamer element %s: the test picture cannot be made", factory);
        ok = false;
        return nullptr;
    }
    gst_bin_add(GST_BIN(bin), element);
    return element;
}

// videotestsrc ! capsfilter ! textoverlay ! (ball and clock) x264enc ! [frame hold] !
// rtph264pay name=pay0
GstElement* BuildPicture(const Picture& picture) {
    GstElement* bin = gst_bin_new(nullptr);
    bool ok = true;
    GstElement* source = Make("videotestsrc", nullptr, bin, ok);
    GstElement* filter = Make("capsfilter", nullptr, bin, ok);
    GstElement* overlay = Make("textoverlay", nullptr, bin, ok);
    GstElement* encoder = Make("x264enc", nullptr, bin, ok);
    GstElement* payloader = Make("rtph264pay", "pay0", bin, ok);
    GstElement* hold = nullptr;
    if (ok && picture.jitter.Holds()) {
        hold = NewFrameHold(picture.jitter);
        ok = hold != nullptr && gst_bin_add(GST_BIN(bin), hold);
    }
    if (!ok) {
        gst_object_unref(bin);
        return nullptr;
    }
    const PictureFormat& format = picture.format;
    g_object_set(source, "is-live", TRUE, "foreground-color", kBackground, nullptr);
    gst_util_set_object_arg(G_OBJECT(source), "pattern", "solid-color");
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                        G_TYPE_INT, static_cast<int>(format.width), "height",
                                        G_TYPE_INT, static_cast<int>(format.height), "framerate",
                                        GST_TYPE_FRACTION, static_cast<int>(format.fps),
                                        static_cast<int>(format.secondsPerFrame), nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // The name never changes, so the overlay lays it out once.
    g_object_set(overlay, "text", picture.markupName.c_str(), "font-desc", "Sans Bold 20",
                 "shaded-background", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(overlay), "valignment", "top");
    gst_util_set_object_arg(G_OBJECT(overlay), "halignment", "left");
    // One thread per encoder: sixteen devices on two cores gain nothing from more.
    gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
    gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
    g_object_set(encoder, "key-int-max", format.fps, "threads", 1u, nullptr);
    // Parameter sets before every key frame: a viewer joining the shared stream starts at once.
    g_object_set(payloader, "pt", 96u, "config-interval", -1, nullptr);

    const bool linked =
        hold != nullptr
            ? gst_element_link_many(source, filter, overlay, encoder, hold, payloader, nullptr)
            : gst_element_link_many(source, filter, overlay, encoder, payloader, nullptr);
    if (!linked) {
        WarnLine("the test picture's elements do not link");
        gst_object_unref(bin);
        return nullptr;
    }
    GstPad* encoderIn = gst_element_get_static_pad(encoder, "sink");
    if (encoderIn != nullptr) {
        gst_pad_add_probe(encoderIn, GST_PAD_PROBE_TYPE_BUFFER, DrawFrame, new FrameDrawer(format),
                          [](gpointer data) { delete static_cast<FrameDrawer*>(data); });
        gst_object_unref(encoderIn);
    }
    return bin;
}

// Every URL gives the same key, so both paths share the device's one media.
gchar* SharedKey(GstRTSPMediaFactory*, const GstRTSPUrl*) {
    return g_strdup("picture");
}

GstElement* CreatePicture(GstRTSPMediaFactory* factory, const GstRTSPUrl*) {
    const auto* picture =
        static_cast<const Picture*>(g_object_get_data(G_OBJECT(factory), kPictureData));
    return picture == nullptr ? nullptr : BuildPicture(*picture);
}

void InitFactoryClass(gpointer klass, gpointer) {
    GstRTSPMediaFactoryClass* factoryClass = GST_RTSP_MEDIA_FACTORY_CLASS(klass);
    factoryClass->gen_key = SharedKey;
    factoryClass->create_element = CreatePicture;
}

GType PictureFactoryType() {
    static const GType type = g_type_register_static_simple(
        GST_TYPE_RTSP_MEDIA_FACTORY, "DevsimPictureFactory", sizeof(GstRTSPMediaFactoryClass),
        InitFactoryClass, sizeof(GstRTSPMediaFactory), nullptr, static_cast<GTypeFlags>(0));
    return type;
}

// The overlay takes Pango markup: a name may hold '<' or '&', and need not be valid UTF-8.
std::string MarkupName(const std::string& name) {
    gchar* valid = g_utf8_make_valid(name.c_str(), static_cast<gssize>(name.size()));
    gchar* escaped = g_markup_escape_text(valid, -1);
    std::string markup = escaped;
    g_free(escaped);
    g_free(valid);
    return markup;
}

constexpr char kKeptMedia[] = "devsim-kept-media";

// Once prepared, the shared media stays so until the factory goes: when the last viewer left
// and the next ones joined at once, the server unprepared and prepared it again under them, and
// a PLAY that came before the new pipeline's first picture aborted the whole simulator.
void KeepPrepared(GstRTSPMedia* media, gpointer factory) {
    auto* kept = static_cast<GPtrArray*>(g_object_get_data(G_OBJECT(factory), kKeptMedia));
    if (kept == nullptr || g_ptr_array_find(kept, media, nullptr)) {
        return;
    }
    if (gst_rtsp_media_prepare(media, nullptr)) {
        g_ptr_array_add(kept, g_object_ref(media));
    }
}

void OnMediaConfigure(GstRTSPMediaFactory* factory, GstRTSPMedia* media, gpointer) {
    g_signal_connect(media, "prepared", G_CALLBACK(KeepPrepared), factory);
}

void ReleaseKeptMedia(gpointer media) {
    gst_rtsp_media_unprepare(static_cast<GstRTSPMedia*>(media));
    g_object_unref(media);
}

}  // namespace

void RequestKeyPicture(GstRTSPMedia* media) {
    if (media == nullptr) {
        return;
    }
    GstElement* bin = gst_rtsp_media_get_element(media);
    GstElement* payloader = bin != nullptr ? gst_bin_get_by_name(GST_BIN(bin), "pay0") : nullptr;
    GstPad* input = payloader != nullptr ? gst_element_get_static_pad(payloader, "sink") : nullptr;
    if (input != nullptr) {
        // Upstream from the payloader's input: to the encoder, through a frame hold if any.
        gst_pad_push_event(
            input, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        gst_object_unref(input);
    }
    if (payloader != nullptr) {
        gst_object_unref(payloader);
    }
    if (bin != nullptr) {
        gst_object_unref(bin);
    }
}

GstRTSPMediaFactory* NewTestPictureFactory(const std::string& deviceName,
                                           const PictureFormat& format, const FrameJitter& jitter) {
    auto* factory = static_cast<GstRTSPMediaFactory*>(g_object_new(PictureFactoryType(), nullptr));
    g_object_set_data_full(G_OBJECT(factory), kPictureData,
                           new Picture{MarkupName(deviceName), format, jitter},
                           [](gpointer data) { delete static_cast<Picture*>(data); });
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    // A viewer that drops its connection without TEARDOWN (a closed tile) leaves the shared
    // stream playing for the others; stopping it there raced with the next viewers joining.
    gst_rtsp_media_factory_set_stop_on_disconnect(factory, FALSE);
    g_object_set_data_full(G_OBJECT(factory), kKeptMedia,
                           g_ptr_array_new_with_free_func(ReleaseKeptMedia),
                           [](gpointer kept) { g_ptr_array_unref(static_cast<GPtrArray*>(kept)); });
    g_signal_connect(factory, "media-configure", G_CALLBACK(OnMediaConfigure), nullptr);
    return factory;
}

}  // namespace devsim
