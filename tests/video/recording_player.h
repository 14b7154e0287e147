// A stream player that only records what the main window asks of it, and plays the clock and
// picture gap a test sets. MakeRecordingPlayer hands the window one per tile and keeps each in
// g_players, in the order the tiles were made: channel order.
// Threads: the window thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream_player.h"

namespace tovan::test {

class RecordingPlayer : public StreamPlayer {
public:
    void SetWindow(uintptr_t window) override { windows.push_back(window); }
    int Open(const char* location) override {
        locations.emplace_back(location);
        return 0;
    }
    int Play() override { return 0; }
    void Stop() override { ++stops; }
    int64_t GetTime() const override { return timeMs; }
    int64_t PictureGapMs() const override { return gapMs; }

    std::vector<uintptr_t> windows;
    std::vector<std::string> locations;
    int stops = 0;
    int64_t timeMs = 0;
    int64_t gapMs = 0;
};

inline std::vector<RecordingPlayer*> g_players;

inline std::unique_ptr<StreamPlayer> MakeRecordingPlayer() {
    auto player = std::make_unique<RecordingPlayer>();
    g_players.push_back(player.get());
    return player;
}

}  // namespace tovan::test
