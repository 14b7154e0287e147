#include "tile_scaler.h"

#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "picture_halving.h"

namespace tovan {

FitSize FitPicture(int width, int height, int parN, int parD, int tileWidth, int tileHeight) {
    tileWidth = std::max(tileWidth, 1);
    tileHeight = std::max(tileHeight, 1);
    if (width <= 0 || height <= 0 || parN <= 0 || parD <= 0) {
        return {tileWidth, tileHeight};
    }
    const double shape = static_cast<double>(width) * parN / (static_cast<double>(height) * parD);
    const auto heightFor = [&](int w) {
        return std::clamp(static_cast<int>(std::lround(w / shape)), 1, tileHeight);
    };
    FitSize fit;
    if (static_cast<double>(tileWidth) / tileHeight > shape) {
        fit.height = tileHeight;
        fit.width = std::clamp(static_cast<int>(std::lround(tileHeight * shape)), 1, tileWidth);
    } else {
        fit.width = tileWidth;
        fit.height = heightFor(tileWidth);
    }
    if (fit.width >= 8 && fit.width % 8 != 0) {
        fit.width -= fit.width % 8;
        fit.height = heightFor(fit.width);
    }
    return fit;
}

namespace {

// "GST_DEBUG=tovantilescaler:5" shows each step of agreeing formats and sizes, and why a
// stream was refused.
GST_DEBUG_CATEGORY_STATIC(g_scalerDebug);
#define GST_CAT_DEFAULT g_scalerDebug

// What the decoders hand on, and what X displays take; anything rarer is the converter's after
// this element.
#define TOVAN_SCALER_IN                                                                      \
    "{ I420, YV12, NV12, NV21, Y42B, Y444, Y41B, YUY2, UYVY, GRAY8, I420_10LE, BGRx, RGBx, " \
    "xRGB, xBGR, BGRA, RGBA, ARGB, ABGR, RGB, BGR }"
#define TOVAN_SCALER_OUT "{ BGRx, RGBx, xRGB, xBGR, BGRA, RGBA, ARGB, ABGR, RGB, BGR }"

GstStaticPadTemplate g_sinkTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE(TOVAN_SCALER_IN)));
GstStaticPadTemplate g_srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE(TOVAN_SCALER_OUT)));

AVPixelFormat PixelFormatOf(GstVideoFormat format) {
    switch (format) {
        case GST_VIDEO_FORMAT_I420:
        case GST_VIDEO_FORMAT_YV12:
            return AV_PIX_FMT_YUV420P;
        case GST_VIDEO_FORMAT_NV12:
            return AV_PIX_FMT_NV12;
        case GST_VIDEO_FORMAT_NV21:
            return AV_PIX_FMT_NV21;
        case GST_VIDEO_FORMAT_Y42B:
            return AV_PIX_FMT_YUV422P;
        case GST_VIDEO_FORMAT_Y444:
            return AV_PIX_FMT_YUV444P;
        case GST_VIDEO_FORMAT_Y41B:
            return AV_PIX_FMT_YUV411P;
        case GST_VIDEO_FORMAT_YUY2:
            return AV_PIX_FMT_YUYV422;
        case GST_VIDEO_FORMAT_UYVY:
            return AV_PIX_FMT_UYVY422;
        case GST_VIDEO_FORMAT_GRAY8:
            return AV_PIX_FMT_GRAY8;
        case GST_VIDEO_FORMAT_I420_10LE:
            return AV_PIX_FMT_YUV420P10LE;
        case GST_VIDEO_FORMAT_BGRx:
            return AV_PIX_FMT_BGR0;
        case GST_VIDEO_FORMAT_RGBx:
            return AV_PIX_FMT_RGB0;
        case GST_VIDEO_FORMAT_xRGB:
            return AV_PIX_FMT_0RGB;
        case GST_VIDEO_FORMAT_xBGR:
            return AV_PIX_FMT_0BGR;
        case GST_VIDEO_FORMAT_BGRA:
            return AV_PIX_FMT_BGRA;
        case GST_VIDEO_FORMAT_RGBA:
            return AV_PIX_FMT_RGBA;
        case GST_VIDEO_FORMAT_ARGB:
            return AV_PIX_FMT_ARGB;
        case GST_VIDEO_FORMAT_ABGR:
            return AV_PIX_FMT_ABGR;
        case GST_VIDEO_FORMAT_RGB:
            return AV_PIX_FMT_RGB24;
        case GST_VIDEO_FORMAT_BGR:
            return AV_PIX_FMT_BGR24;
        default:
            return AV_PIX_FMT_NONE;
    }
}

int ColourSpaceOf(const GstVideoColorimetry& colorimetry) {
    switch (colorimetry.matrix) {
        case GST_VIDEO_COLOR_MATRIX_BT709:
            return SWS_CS_ITU709;
        case GST_VIDEO_COLOR_MATRIX_FCC:
            return SWS_CS_FCC;
        case GST_VIDEO_COLOR_MATRIX_SMPTE240M:
            return SWS_CS_SMPTE240M;
        case GST_VIDEO_COLOR_MATRIX_BT2020:
            return SWS_CS_BT2020;
        default:
            return SWS_CS_ITU601;
    }
}

// The planes as the scaler reads them: three-plane pictures by component (Y, U, V), so YV12's
// swapped planes need no format of their own; the others as they lie.
void PlanesOf(GstVideoFrame* frame, uint8_t* data[4], int stride[4]) {
    const bool byComponent = GST_VIDEO_FRAME_N_PLANES(frame) == 3;
    for (guint i = 0; i < 4; ++i) {
        data[i] = nullptr;
        stride[i] = 0;
        if (i >= GST_VIDEO_FRAME_N_PLANES(frame)) {
            continue;
        }
        data[i] = static_cast<uint8_t*>(byComponent ? GST_VIDEO_FRAME_COMP_DATA(frame, i)
                                                    : GST_VIDEO_FRAME_PLANE_DATA(frame, i));
        stride[i] = byComponent ? GST_VIDEO_FRAME_COMP_STRIDE(frame, i)
                                : GST_VIDEO_FRAME_PLANE_STRIDE(frame, i);
    }
}

// A picture of three planes, Y, U and V, the colour ones half as wide and high: a halving of the
// decoded picture. The scaler reads its rows in whole vectors, past a row's last sample: rows
// start on 64 bytes and each plane has a spare row.
struct Picture420 {
    static constexpr int kAlign = 64;
    int width;
    int height;
    std::vector<uint8_t> planes[3];

    Picture420(int pictureWidth, int pictureHeight) : width(pictureWidth), height(pictureHeight) {
        for (int plane = 0; plane < 3; ++plane) {
            planes[plane].resize(static_cast<size_t>(Stride(plane)) * (Height(plane) + 1) + kAlign);
        }
    }
    int Width(int plane) const { return plane == 0 ? width : (width + 1) / 2; }
    int Height(int plane) const { return plane == 0 ? height : (height + 1) / 2; }
    int Stride(int plane) const { return (Width(plane) + kAlign - 1) / kAlign * kAlign; }
    uint8_t* Data(int plane) {
        void* start = planes[plane].data();
        size_t space = planes[plane].size();
        return static_cast<uint8_t*>(std::align(kAlign, 1, start, space));
    }
    void Planes(uint8_t* data[4], int stride[4]) {
        for (int plane = 0; plane < 3; ++plane) {
            data[plane] = Data(plane);
            stride[plane] = Stride(plane);
        }
        data[3] = nullptr;
        stride[3] = 0;
    }
};

// What the negotiated sizes and formats need.
struct ScalerState {
    std::vector<Picture420> halved;  // in order; empty when the picture is scaled as it comes
    SwsContext* scale = nullptr;     // to the tile's size and RGB
    // A picture already the tile's size is only converted, and the scaler's converter writes
    // whole vectors of 16 pixels, past the end of a row and of the picture. Such rows go through
    // here, with room to spare, unless they are a whole number of vectors wide.
    std::vector<uint8_t> padded;
    int paddedStride = 0;

    ScalerState() = default;
    ScalerState(const ScalerState&) = delete;
    ScalerState& operator=(const ScalerState&) = delete;
    ~ScalerState() { sws_freeContext(scale); }
};

struct TovanTileScaler {
    GstVideoFilter parent;
    ScalerState* state;  // the streaming thread's, null until negotiated
};

struct TovanTileScalerClass {
    GstVideoFilterClass parent_class;
};

#define TOVAN_TYPE_TILE_SCALER (tovan_tile_scaler_get_type())
G_DEFINE_TYPE(TovanTileScaler, tovan_tile_scaler, GST_TYPE_VIDEO_FILTER)

TovanTileScaler* AsScaler(gpointer object) {
    return G_TYPE_CHECK_INSTANCE_CAST(object, TOVAN_TYPE_TILE_SCALER, TovanTileScaler);
}

void DropState(TovanTileScaler* scaler) {
    delete scaler->state;
    scaler->state = nullptr;
}

bool IsPlanar420(const GstVideoInfo* info) {
    return GST_VIDEO_INFO_FORMAT(info) == GST_VIDEO_FORMAT_I420 ||
           GST_VIDEO_INFO_FORMAT(info) == GST_VIDEO_FORMAT_YV12;
}

// Pictures with the three planes of I420 are halved while the result still covers the tile, so
// the scaler never drops more than every other sample. Sizes that do not halve evenly in every
// plane are scaled as they come.
std::vector<Picture420> HalvingsFor(const GstVideoInfo* in, const GstVideoInfo* out) {
    std::vector<Picture420> halved;
    if (!IsPlanar420(in)) {
        return halved;
    }
    int width = GST_VIDEO_INFO_WIDTH(in);
    int height = GST_VIDEO_INFO_HEIGHT(in);
    while (width % 4 == 0 && height % 4 == 0 && width / 2 >= GST_VIDEO_INFO_WIDTH(out) &&
           height / 2 >= GST_VIDEO_INFO_HEIGHT(out)) {
        width /= 2;
        height /= 2;
        halved.emplace_back(width, height);
    }
    return halved;
}

// Any size and shape on either side; the formats are the other side's template's.
GstCaps* TransformCaps(GstBaseTransform* base, GstPadDirection direction, GstCaps* caps,
                       GstCaps* filter) {
    GstCaps* loose = gst_caps_new_empty();
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstCapsFeatures* features = gst_caps_get_features(caps, i);
        if (features != nullptr && !gst_caps_features_is_any(features) &&
            !gst_caps_features_is_equal(features, GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY)) {
            continue;  // pictures the scaler cannot read or write
        }
        GstStructure* structure = gst_structure_copy(gst_caps_get_structure(caps, i));
        gst_structure_set(structure, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height",
                          GST_TYPE_INT_RANGE, 1, G_MAXINT, nullptr);
        gst_structure_remove_fields(structure, "format", "colorimetry", "chroma-site",
                                    "pixel-aspect-ratio", nullptr);
        loose = gst_caps_merge_structure(loose, structure);
    }
    GstPad* other = direction == GST_PAD_SINK ? GST_BASE_TRANSFORM_SRC_PAD(base)
                                              : GST_BASE_TRANSFORM_SINK_PAD(base);
    GstCaps* templateCaps = gst_pad_get_pad_template_caps(other);
    GstCaps* result = gst_caps_intersect_full(loose, templateCaps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(templateCaps);
    gst_caps_unref(loose);
    if (filter != nullptr) {
        GstCaps* filtered = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(result);
        result = filtered;
    }
    const char* side = direction == GST_PAD_SINK ? "picture" : "tile";
    // GStreamer prints caps given as pointers; the compiler checks them as plain ones.
    void* given = caps;
    void* allowed = result;
    if (gst_caps_is_empty(result) && !gst_caps_is_empty(caps)) {
        GST_WARNING_OBJECT(
            base, "refuses the %s %" GST_PTR_FORMAT ": no format it can read or write there", side,
            given);
    } else {
        GST_LOG_OBJECT(base, "the %s %" GST_PTR_FORMAT " allows %" GST_PTR_FORMAT, side, given,
                       allowed);
    }
    return result;
}

// The output takes the first size downstream offers (the X sink offers its window's first) and
// fits the picture into it; with no size offered, the picture keeps its own.
GstCaps* FixateCaps(GstBaseTransform* base, GstPadDirection direction, GstCaps* caps,
                    GstCaps* othercaps) {
    othercaps = gst_caps_make_writable(gst_caps_truncate(othercaps));
    if (direction != GST_PAD_SINK || gst_caps_is_empty(othercaps)) {
        return gst_caps_fixate(othercaps);
    }
    const GstStructure* in = gst_caps_get_structure(caps, 0);
    GstStructure* out = gst_caps_get_structure(othercaps, 0);
    int width = 0;
    int height = 0;
    int inParN = 1;
    int inParD = 1;
    gst_structure_get_int(in, "width", &width);
    gst_structure_get_int(in, "height", &height);
    gst_structure_get_fraction(in, "pixel-aspect-ratio", &inParN, &inParD);
    if (gst_structure_has_field(out, "pixel-aspect-ratio")) {
        gst_structure_fixate_field_nearest_fraction(out, "pixel-aspect-ratio", 1, 1);
    } else {
        gst_structure_set(out, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
    }
    int outParN = 1;
    int outParD = 1;
    gst_structure_get_fraction(out, "pixel-aspect-ratio", &outParN, &outParD);
    // The picture's pixels in the output's; a stream's shape may name any fraction, so the
    // product is reduced, and one too large to hold counts as square.
    int parN = 1;
    int parD = 1;
    if (!gst_util_fraction_multiply(inParN, inParD, outParD, outParN, &parN, &parD) || parN <= 0 ||
        parD <= 0) {
        parN = 1;
        parD = 1;
    }
    int tileWidth = 0;
    int tileHeight = 0;
    if (!gst_structure_get_int(out, "width", &tileWidth) ||
        !gst_structure_get_int(out, "height", &tileHeight)) {
        // No tile yet: the picture at its own height, in the output's pixels.
        tileHeight = height;
        tileWidth = static_cast<int>(std::min<int64_t>(
            G_MAXINT, gst_util_uint64_scale_int_round(static_cast<uint64_t>(std::max(width, 0)),
                                                      parN, parD)));
    }
    const FitSize fit = FitPicture(width, height, parN, parD, tileWidth, tileHeight);
    GST_DEBUG_OBJECT(base, "a picture of %dx%d (pixels %d:%d) fits a tile of %dx%d as %dx%d", width,
                     height, parN, parD, tileWidth, tileHeight, fit.width, fit.height);
    gst_structure_set(out, "width", G_TYPE_INT, fit.width, "height", G_TYPE_INT, fit.height,
                      nullptr);
    return gst_caps_fixate(othercaps);
}

gboolean SetInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* inInfo, GstCaps*,
                 GstVideoInfo* outInfo) {
    TovanTileScaler* scaler = AsScaler(filter);
    DropState(scaler);
    const AVPixelFormat from = PixelFormatOf(GST_VIDEO_INFO_FORMAT(inInfo));
    const AVPixelFormat to = PixelFormatOf(GST_VIDEO_INFO_FORMAT(outInfo));
    if (from == AV_PIX_FMT_NONE || to == AV_PIX_FMT_NONE) {
        const GstVideoInfo* refused = from == AV_PIX_FMT_NONE ? inInfo : outInfo;
        GST_ELEMENT_ERROR(filter, CORE, NEGOTIATION, (nullptr),
                          ("cannot %s %s pictures", from == AV_PIX_FMT_NONE ? "read" : "write",
                           GST_VIDEO_INFO_NAME(refused)));
        return FALSE;
    }
    auto state = std::make_unique<ScalerState>();
    state->halved = HalvingsFor(inInfo, outInfo);
    const int width =
        state->halved.empty() ? GST_VIDEO_INFO_WIDTH(inInfo) : state->halved.back().width;
    const int height =
        state->halved.empty() ? GST_VIDEO_INFO_HEIGHT(inInfo) : state->halved.back().height;
    const int tileWidth = GST_VIDEO_INFO_WIDTH(outInfo);
    const int tileHeight = GST_VIDEO_INFO_HEIGHT(outInfo);
    // The fast two-tap filter: after the halving, no sample is skipped. Scaling the planes on
    // their own and converting at the tile's size would be cheaper, but the scaler's converter
    // without scaling writes past the end of the picture.
    state->scale = sws_getContext(width, height, from, tileWidth, tileHeight, to, SWS_FAST_BILINEAR,
                                  nullptr, nullptr, nullptr);
    if (state->scale == nullptr) {
        GST_ELEMENT_ERROR(filter, CORE, NEGOTIATION, (nullptr),
                          ("no scaler for %dx%d %s to %dx%d %s", GST_VIDEO_INFO_WIDTH(inInfo),
                           GST_VIDEO_INFO_HEIGHT(inInfo), GST_VIDEO_INFO_NAME(inInfo), tileWidth,
                           tileHeight, GST_VIDEO_INFO_NAME(outInfo)));
        return FALSE;
    }
    if (width == tileWidth && height == tileHeight && tileWidth % 16 != 0) {
        state->paddedStride = (tileWidth + 16) * GST_VIDEO_INFO_COMP_PSTRIDE(outInfo, 0);
        state->padded.resize(static_cast<size_t>(state->paddedStride) * (tileHeight + 2));
    }
    if (GST_VIDEO_INFO_IS_YUV(inInfo)) {
        const bool fullRange = inInfo->colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
        sws_setColorspaceDetails(
            state->scale, sws_getCoefficients(ColourSpaceOf(inInfo->colorimetry)),
            fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
    GST_INFO_OBJECT(filter, "%dx%d %s to %dx%d %s, halved %zu times first",
                    GST_VIDEO_INFO_WIDTH(inInfo), GST_VIDEO_INFO_HEIGHT(inInfo),
                    GST_VIDEO_INFO_NAME(inInfo), tileWidth, tileHeight,
                    GST_VIDEO_INFO_NAME(outInfo), state->halved.size());
    scaler->state = state.release();
    return TRUE;
}

GstFlowReturn TransformFrame(GstVideoFilter* filter, GstVideoFrame* inFrame,
                             GstVideoFrame* outFrame) {
    ScalerState* state = AsScaler(filter)->state;
    if (state == nullptr) {
        GST_ERROR_OBJECT(filter, "a picture came before its format and size were agreed");
        return GST_FLOW_NOT_NEGOTIATED;
    }
    uint8_t* source[4];
    int sourceStride[4];
    uint8_t* target[4];
    int targetStride[4];
    PlanesOf(inFrame, source, sourceStride);
    PlanesOf(outFrame, target, targetStride);
    int sourceHeight = GST_VIDEO_FRAME_HEIGHT(inFrame);
    for (Picture420& halved : state->halved) {
        for (int plane = 0; plane < 3; ++plane) {
            HalvePlane(source[plane], sourceStride[plane], halved.Data(plane), halved.Stride(plane),
                       halved.Width(plane), halved.Height(plane));
        }
        halved.Planes(source, sourceStride);
        sourceHeight = halved.height;
    }
    if (state->padded.empty()) {
        sws_scale(state->scale, source, sourceStride, 0, sourceHeight, target, targetStride);
        return GST_FLOW_OK;
    }
    uint8_t* padded[4] = {state->padded.data(), nullptr, nullptr, nullptr};
    int paddedStride[4] = {state->paddedStride, 0, 0, 0};
    sws_scale(state->scale, source, sourceStride, 0, sourceHeight, padded, paddedStride);
    const size_t rowBytes = static_cast<size_t>(GST_VIDEO_FRAME_WIDTH(outFrame)) *
                            GST_VIDEO_FRAME_COMP_PSTRIDE(outFrame, 0);
    for (int row = 0; row < GST_VIDEO_FRAME_HEIGHT(outFrame); ++row) {
        std::memcpy(target[0] + static_cast<ptrdiff_t>(row) * targetStride[0],
                    padded[0] + static_cast<ptrdiff_t>(row) * paddedStride[0], rowBytes);
    }
    return GST_FLOW_OK;
}

gboolean Stop(GstBaseTransform* base) {
    DropState(AsScaler(base));
    return TRUE;
}

void Finalize(GObject* object) {
    DropState(AsScaler(object));
    G_OBJECT_CLASS(tovan_tile_scaler_parent_class)->finalize(object);
}

void tovan_tile_scaler_class_init(TovanTileScalerClass* klass) {
    GST_DEBUG_CATEGORY_INIT(g_scalerDebug, "tovantilescaler", 0,
                            "Merlix Tovan's tile scaler: formats and sizes agreed or refused");
    G_OBJECT_CLASS(klass)->finalize = Finalize;
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &g_sinkTemplate);
    gst_element_class_add_static_pad_template(element, &g_srcTemplate);
    gst_element_class_set_static_metadata(element, "Tile scaler", "Filter/Converter/Video/Scaler",
                                          "Fits each picture into its tile as RGB, in one pass",
                                          "Merlix Tovan");
    GstBaseTransformClass* transform = GST_BASE_TRANSFORM_CLASS(klass);
    transform->transform_caps = TransformCaps;
    transform->fixate_caps = FixateCaps;
    transform->stop = Stop;
    GstVideoFilterClass* video = GST_VIDEO_FILTER_CLASS(klass);
    video->set_info = SetInfo;
    video->transform_frame = TransformFrame;
}

void tovan_tile_scaler_init(TovanTileScaler* scaler) {
    scaler->state = nullptr;
}

}  // namespace

bool RegisterTileScaler() {
    static const bool registered =
        gst_element_register(nullptr, "tovantilescaler", GST_RANK_NONE, TOVAN_TYPE_TILE_SCALER);
    return registered;
}

}  // namespace tovan
