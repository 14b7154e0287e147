// One owned reference to a GStreamer or GLib object, given back when its holder goes, so no early
// return leaves a reference behind. Threads: like the pointer it holds.
#pragma once

#include <gio/gio.h>
#include <gst/gst.h>

#include <utility>

namespace tovan::engine {

namespace gst_ref_detail {

// How each kind held is given back; a kind missing here cannot be held.
inline void Unref(GstElement* element) {
    gst_object_unref(element);
}
inline void Unref(GstPad* pad) {
    gst_object_unref(pad);
}
inline void Unref(GstBus* bus) {
    gst_object_unref(bus);
}
inline void Unref(GstCaps* caps) {
    gst_caps_unref(caps);
}
inline void Unref(GSocket* socket) {
    g_object_unref(socket);
}
inline void Unref(GInetAddress* address) {
    g_object_unref(address);
}
inline void Unref(GSocketAddress* address) {
    g_object_unref(address);
}

}  // namespace gst_ref_detail

template <typename T>
class GstRef {
public:
    GstRef() = default;
    // Takes over a reference the caller owned; null holds nothing.
    explicit GstRef(T* object) : m_object(object) {}
    GstRef(GstRef&& other) noexcept : m_object(other.Release()) {}
    GstRef& operator=(GstRef&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    GstRef(const GstRef&) = delete;
    GstRef& operator=(const GstRef&) = delete;
    ~GstRef() { Reset(); }

    T* Get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // Hands the reference to the caller, who gives it back from then on.
    T* Release() { return std::exchange(m_object, nullptr); }
    // Gives the reference back and takes over object's instead.
    void Reset(T* object = nullptr) {
        T* const old = std::exchange(m_object, object);
        if (old != nullptr) {
            gst_ref_detail::Unref(old);
        }
    }

private:
    T* m_object = nullptr;
};

}  // namespace tovan::engine
