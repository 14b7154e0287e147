// A player that joins a device's shared stream between key frames would show grey smears until
// the next one: the stream's parser inside decodebin hands on nothing before its first key frame.
// Shared by the engine's still pictures and the window players (each library builds it in).
// Threads: connected by the pipeline's owner; the callbacks run on GStreamer's streaming threads
// and share nothing.
#pragma once

typedef struct _GstElement GstElement;

namespace tovan {

// Watches the decodebin for the parser it plugs.
void StartAtKeyFrame(GstElement* decodebin);

}  // namespace tovan
