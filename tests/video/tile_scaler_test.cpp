// The tiles' scaler: the size a picture takes in a tile, and the element on real pictures of
// each format the decoders hand on, into a tile offered the way the X sink offers its window.
#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "picture_halving.h"
#include "tile_scaler.h"
#include "vlc_player.h"

namespace tovan {
namespace {

TEST(TileScaler, FitsThePictureWholeInItsShape) {
    struct Case {
        int width, height, parN, parD, tileWidth, tileHeight;
        FitSize fit;
    } cases[] = {
        {640, 480, 1, 1, 478, 220, {288, 216}},      // a wide tile: bound by its height
        {640, 480, 1, 1, 480, 480, {480, 360}},      // a tall tile: bound by its width
        {640, 480, 1, 1, 1600, 1200, {1600, 1200}},  // the same shape: the whole tile
        {640, 480, 1, 1, 1920, 1080, {1440, 1080}},  // one tile, full screen
        {352, 288, 12, 11, 400, 400, {400, 300}},    // pixels wider than tall
        {320, 480, 2, 1, 640, 480, {640, 480}},      // and twice as wide
        {640, 480, 1, 1, 5, 3, {4, 3}},              // too small to round the width
        {640, 480, 1, 1, 0, -4, {1, 1}},             // a tile not laid out yet
        {0, 480, 1, 1, 300, 200, {300, 200}},        // no picture size known
    };
    for (const Case& c : cases) {
        const FitSize fit =
            FitPicture(c.width, c.height, c.parN, c.parD, c.tileWidth, c.tileHeight);
        EXPECT_EQ(fit.width, c.fit.width)
            << c.width << "x" << c.height << " in " << c.tileWidth << "x" << c.tileHeight;
        EXPECT_EQ(fit.height, c.fit.height)
            << c.width << "x" << c.height << " in " << c.tileWidth << "x" << c.tileHeight;
    }
}

TEST(TileScaler, HalvesAPlaneByTheMeanOfEachBlock) {
    // Rows of 6 samples, 5 used: the block means round half up, and the stride is kept.
    const uint8_t in[4 * 6] = {0, 2, 10, 11, 255, 9,  //
                               1, 2, 20, 21, 255, 9,  //
                               7, 7, 0,  0,  3,   9,  //
                               7, 8, 0,  1,  4,   9};
    uint8_t out[2 * 3] = {};
    HalvePlane(in, 6, out, 3, 2, 2);
    const uint8_t expected[2 * 3] = {1, 16, 0, 7, 0, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(out[i], expected[i]) << i;
    }
}

struct Picture {
    int width = 0;
    int height = 0;
    std::string format;
    guint8 blue = 0, green = 0, red = 0;  // at the centre
};

Picture PictureOf(GstSample* sample) {
    Picture picture;
    GstVideoInfo info;
    if (sample == nullptr || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
        return picture;
    }
    picture.width = GST_VIDEO_INFO_WIDTH(&info);
    picture.height = GST_VIDEO_INFO_HEIGHT(&info);
    picture.format = GST_VIDEO_INFO_NAME(&info);
    GstVideoFrame frame;
    if (gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        const guint8* centre = static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                               picture.height / 2 * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0) +
                               picture.width / 2 * 4;
        picture.blue = centre[0];
        picture.green = centre[1];
        picture.red = centre[2];
        gst_video_frame_unmap(&frame);
    }
    return picture;
}

class TileScalerPipeline : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InitStreaming()); }
    void TearDown() override {
        if (m_pipeline != nullptr) {
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
            gst_object_unref(m_pipeline);
            m_pipeline = nullptr;
        }
    }
    // Red pictures of the format and size into a tile offered as the given caps.
    void Play(const std::string& source, const std::string& tile) {
        GError* error = nullptr;
        m_pipeline = gst_parse_launch(("videotestsrc pattern=red ! " + source +
                                       " ! tovantilescaler ! capsfilter name=tile caps=\"" + tile +
                                       "\" ! appsink name=out sync=false max-buffers=2")
                                          .c_str(),
                                      &error);
        ASSERT_EQ(error, nullptr) << error->message;
        ASSERT_NE(gst_element_set_state(m_pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    }
    Picture Next() {
        GstElement* out = gst_bin_get_by_name(GST_BIN(m_pipeline), "out");
        GstSample* sample = nullptr;
        g_signal_emit_by_name(out, "try-pull-sample", 5 * GST_SECOND, &sample);
        gst_object_unref(out);
        const Picture picture = PictureOf(sample);
        if (sample != nullptr) {
            gst_sample_unref(sample);
        }
        return picture;
    }
    // The next picture: red RGB of the size.
    void ExpectRed(int width, int height) {
        const Picture picture = Next();
        EXPECT_EQ(picture.width, width);
        EXPECT_EQ(picture.height, height);
        EXPECT_EQ(picture.format, "BGRx");
        EXPECT_GT(picture.red, 220);
        EXPECT_LT(picture.green, 40);
        EXPECT_LT(picture.blue, 40);
    }
    void OfferTile(const std::string& tile) {
        GstElement* filter = gst_bin_get_by_name(GST_BIN(m_pipeline), "tile");
        GstCaps* caps = gst_caps_from_string(tile.c_str());
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        gst_object_unref(filter);
    }

    GstElement* m_pipeline = nullptr;
};

// What the X sink offers once it knows its window: that size first, then any.
std::string Window(int width, int height) {
    return "video/x-raw,format=BGRx,pixel-aspect-ratio=1/1,width=" + std::to_string(width) +
           ",height=" + std::to_string(height) + ";video/x-raw,format=BGRx,pixel-aspect-ratio=1/1";
}

TEST_F(TileScalerPipeline, FitsEachDecodersFormatIntoTheWindowAsRgb) {
    // YV12 holds its colour planes the other way round: read as I420, red would turn blue.
    for (const char* format : {"I420", "YV12", "NV12", "NV21", "Y42B", "Y444", "YUY2", "UYVY",
                               "I420_10LE", "BGRx", "RGB"}) {
        SCOPED_TRACE(format);
        Play(std::string("video/x-raw,format=") + format + ",width=640,height=480",
             Window(478, 220));
        ExpectRed(288, 216);
        TearDown();
    }
}

TEST_F(TileScalerPipeline, HalvesLargePicturesFirstAndScalesOddOnesAsTheyCome) {
    struct Case {
        const char* size;
        int tileWidth, tileHeight;
        FitSize fit;
    } cases[] = {
        {"width=1920,height=1080", 478, 220, {384, 216}},   // halved twice
        {"width=1280,height=720", 1600, 850, {1504, 846}},  // grown, not halved
        {"width=642,height=482", 478, 220, {288, 216}},     // not evenly halved
        {"width=644,height=484", 160, 90, {120, 90}},    // halved once: 322 wide is not even again
        {"width=120,height=90", 160, 90, {120, 90}},     // only converted, rows of 7.5 vectors
        {"width=240,height=180", 240, 180, {240, 180}},  // only converted, whole vectors
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Play(std::string("video/x-raw,format=I420,") + c.size, Window(c.tileWidth, c.tileHeight));
        ExpectRed(c.fit.width, c.fit.height);
        TearDown();
    }
}

TEST_F(TileScalerPipeline, KeepsThePicturesShapeWhenNoTileIsOffered) {
    Play("video/x-raw,format=I420,width=320,height=480,pixel-aspect-ratio=2/1",
         "video/x-raw,format=BGRx,pixel-aspect-ratio=1/1");
    const Picture picture = Next();
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 480);
}

TEST_F(TileScalerPipeline, FollowsTheTileWhenItIsResized) {
    Play("video/x-raw,format=I420,width=640,height=480", Window(478, 220));
    EXPECT_EQ(Next().width, 288);
    // Four tiles become one: the sink offers its new window and the pictures follow.
    OfferTile(Window(1600, 850));
    Picture picture;
    for (int i = 0; i < 20 && picture.width != 1128; ++i) {
        picture = Next();
    }
    EXPECT_EQ(picture.width, 1128);
    EXPECT_EQ(picture.height, 846);
    EXPECT_GT(picture.red, 220);
}

// The scaler's own debug lines, as GST_DEBUG=tovantilescaler:5 shows them.
std::vector<std::string> g_scalerLines;
void KeepScalerLine(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint,
                    GObject*, GstDebugMessage* message, gpointer) {
    if (std::string(gst_debug_category_get_name(category)) == "tovantilescaler") {
        g_scalerLines.emplace_back(gst_debug_message_get(message));
    }
}

bool Said(const std::string& text) {
    return std::any_of(g_scalerLines.begin(), g_scalerLines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

TEST_F(TileScalerPipeline, SaysEachNegotiationStepAndWhatItRefuses) {
    gst_debug_set_active(TRUE);
    gst_debug_set_threshold_for_name("tovantilescaler", GST_LEVEL_LOG);
    gst_debug_add_log_function(KeepScalerLine, nullptr, nullptr);
    Play("video/x-raw,format=I420,width=1280,height=960", Window(478, 220));
    ExpectRed(288, 216);
    EXPECT_TRUE(Said("a picture of 1280x960 (pixels 1:1) fits a tile of 478x220 as 288x216"));
    EXPECT_TRUE(Said("1280x960 I420 to 288x216 BGRx, halved 2 times first"));
    TearDown();

    // Pictures in memory it cannot read (a GL decoder's): refused, and said why.
    GstElement* scaler = gst_element_factory_make("tovantilescaler", nullptr);
    ASSERT_NE(scaler, nullptr);
    GstCaps* gl =
        gst_caps_from_string("video/x-raw(memory:GLMemory),format=RGBA,width=64,height=48");
    GstCaps* allowed = GST_BASE_TRANSFORM_GET_CLASS(scaler)->transform_caps(
        GST_BASE_TRANSFORM(scaler), GST_PAD_SINK, gl, nullptr);
    EXPECT_TRUE(gst_caps_is_empty(allowed));
    EXPECT_TRUE(Said("refuses the picture video/x-raw(memory:GLMemory)"));
    gst_caps_unref(allowed);
    gst_caps_unref(gl);
    gst_object_unref(scaler);
    gst_debug_remove_log_function(KeepScalerLine);
}

}  // namespace
}  // namespace tovan
