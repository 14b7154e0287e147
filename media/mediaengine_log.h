// The engine's log: every line gets the prefix "mediaengine pid<p>,tid<t>,l7: ", goes to standard
// output and then to the registered receiver. Any thread may log.
#pragma once

namespace tovan {

// The caller's format is expanded after the prefix is put in front of it.
void MediaEngineLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tovan
