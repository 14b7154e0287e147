// One device stream decoded once for every surface of this desk that shows it: a tile, the call
// window and a viewer of the same device share one RTSP session (a door serves few). The source
// is opened by the first player that joins and ended when the last leaves; each player takes
// the decoded pictures into a pipeline of its own (an appsrc), so one surface's window never
// holds up another's. A source whose stream failed tells every player and is not joined again:
// the next player to open the location starts a new session.
// Threads: players join and leave on the window thread; GStreamer's streaming thread hands each
// picture to the players joined; the registry's lock guards the sources by location, each
// source's lock its players.
#pragma once

#include <memory>
#include <string>

typedef struct _GstElement GstElement;

namespace tovan {

struct PictureClock;
class StreamSource;

// Joins the source of the location, opening it when none plays: every picture decoded goes to
// input (an appsrc, referenced while joined), and a failure of the stream marks clock failed.
// nullptr when the source cannot be made.
std::shared_ptr<StreamSource> JoinStream(const std::string& location, GstElement* input,
                                         const std::shared_ptr<PictureClock>& clock);
// No more pictures go to input once this returns; the last player to leave ends the session.
void LeaveStream(const std::shared_ptr<StreamSource>& source, GstElement* input);
// Sources playing now, for tests.
int PlayingStreams();

}  // namespace tovan
