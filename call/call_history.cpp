/*
 * Keeps one open record per call id from Begin until End or Forget, and fills in the device,
 * timing and hand-over details under m_lock. Each finished row is written to the history backlog.
 * Pictures are taken on the single worker, whose steps run in posting order, so the write that End
 * posts runs after every picture step already posted for that call and finds the paths they
 * stored. Refused folds repeated refusals from one source into one row and raises its attempt
 * count through a posted recount. Close lets the worker drain or, on time-out, writes the ended
 * calls itself.
 */
#include "call_history.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>

#include "data_paths.h"
#include "device_directory.h"
#include "device_folders.h"
#include "device_record.h"
#include "helpers.h"
#include "history_backlog.h"
#include "log.h"
#include "mediaengine.h"
#include "stream_location.h"
#include "text.h"

namespace tovan {

namespace {

// Uses a monotonic clock, so ring times, talk times and refusal windows do not jump when the wall
// clock is set. Values are whole seconds, truncated.
int64_t SteadySeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A record's field read within its size: a full one has no terminator.
template <size_t N>
std::u16string FieldText(const char16_t (&field)[N]) {
    return std::u16string(FieldView(field));
}

// Gives 0 for an empty path (no picture taken) and for a file that stat cannot find, so a missing
// picture adds nothing to the row's byte count.
int FileBytes(const std::u16string& relative) {
    if (relative.empty()) {
        return 0;
    }
    struct stat info {};
    if (stat(GetDataPathUtf8(relative).c_str(), &info) != 0) {
        return 0;
    }
    // The size is capped at 1 << 30 so that it fits an int.
    return static_cast<int>(std::min<off_t>(info.st_size, 1 << 30));
}

// "2026-12-13T07:40:05Z" as a file name part: "20261213T074005Z".
std::u16string Compact(const std::u16string& utc) {
    std::u16string out;
    for (const char16_t c : utc) {
        if (c != u'-' && c != u':') {
            out += c;
        }
    }
    return out;
}

}  // namespace

// The default taker hands the stream and the target path to the media engine, with
// kStillPictureTimeLimitMs as its limit. The engine's return value is the taker's result.
CallHistory::CallHistory()
    : m_taker([](const std::string& location, const std::string& path) {
          return mediaengine_SaveStillPicture(location.c_str(), path.c_str(),
                                              kStillPictureTimeLimitMs);
      }) {}

void CallHistory::SetPictureTaker(PictureTaker taker) {
    // Worker steps copy m_taker under this same lock. A replacement therefore reaches only the
    // picture steps that have not yet made their copy.
    std::lock_guard guard(m_lock);
    m_taker = std::move(taker);
}

// A device found in the directory supplies MAC, IP and name from its fixed fields. It also
// supplies the stream: for an IP camera, its RTSP URL with its credentials; for any other device,
// LiveLocation of its IP. When no device is found, *location is left as passed in, the row has no
// MAC, the IP falls back to source, and the name falls back to user.
CallLogRow CallHistory::Describe(const std::string& deviceIp, const std::string& user,
                                 const std::string& source, std::u16string* location) {
    CallLogRow row;
    row.startUtc = UtcNow();
    DeviceRecord device{};
    const std::u16string ip = FromUtf8(deviceIp);
    // A FindByIp result of 0 is taken as found.
    if (!ip.empty() && DeviceDirectory::Program().FindByIp(ip, &device) == 0) {
        row.deviceMac = FieldText(device.MAC);
        row.deviceIp = FieldText(device.IP);
        row.deviceName = FieldText(device.LocalName);
        // The stream the tiles play of this device.
        *location = device.Type == kDeviceIpCamera
                        ? AddCredentialsToUrl(FieldText(device.RTSPUrl), FieldText(device.RTSPUser),
                                              FieldText(device.RTSPPassword))
                        : LiveLocation(row.deviceIp);
    } else {
        row.deviceIp = ip.empty() ? FromUtf8(source) : ip;
        row.deviceName = FromUtf8(user);
    }
    return row;
}

void CallHistory::Begin(int cid, CallDirection direction, const std::string& deviceIp,
                        const std::string& user, const std::string& source) {
    OpenCall call;
    call.row = Describe(deviceIp, user, source, &call.location);
    call.row.direction = direction;
    call.ringStart = SteadySeconds();
    {
        std::lock_guard guard(m_lock);
        // A cid that is still open is overwritten here.
        m_calls[cid] = call;
    }
    // The picture is taken from the local copy, outside the lock.
    TakePicture(call, u"ring", &CallLogRow::picture, cid);
}

void CallHistory::Answered(int cid) {
    OpenCall call;
    {
        std::lock_guard guard(m_lock);
        const auto found = m_calls.find(cid);
        // An unknown cid is ignored. So is a second Answered, because talkStart is already set,
        // which keeps the first answer time and its single picture.
        if (found == m_calls.end() || found->second.talkStart >= 0) {
            return;
        }
        found->second.talkStart = SteadySeconds();
        // The copy lets TakePicture run without holding m_lock.
        call = found->second;
    }
    TakePicture(call, u"answer", &CallLogRow::answerPicture, cid);
}

// Builds a path such as F/20261213T074005Z-7-ring.jpg for folder F, start 2026-12-13T07:40:05Z,
// cid 7 and name ring, then posts the capture. The field member pointer selects which of the row's
// two picture paths receives it.
void CallHistory::TakePicture(const OpenCall& call, const std::u16string& name,
                              std::u16string CallLogRow::*field, int cid) {
    const std::u16string folder = SnapshotFolder(call.row.deviceMac);
    if (call.location.empty() || folder.empty()) {
        return;  // no stored device, or a MAC that names no folder: no picture
    }
    const std::u16string relative = folder + u"/" + Compact(call.row.startUtc) + u"-" +
                                    FromUtf8(std::to_string(cid)) + u"-" + name + u".jpg";
    // Everything is captured by value, and the location is converted to UTF-8 now, because the
    // step runs later on the worker.
    m_worker.Post([this, relative, field, cid, location = ToUtf8(call.location)] {
        PictureTaker taker;
        {
            std::lock_guard guard(m_lock);
            // The taker is copied under the lock and called without it, so a capture that takes up
            // to its time limit never blocks call control.
            taker = m_taker;
        }
        const std::string path = GetDataPathUtf8(relative);
        std::error_code error;
        // A folder that already exists is not an error. A real failure comes back through error,
        // not as an exception.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
        // Any nonzero result from the taker counts as a failed capture.
        if (error || !taker || taker(location, path) != 0) {
            // The call goes on; its row is kept without this picture.
            LogWarn("%s: no picture of call %d: %s", "CallHistory", cid,
                    error ? error.message().c_str() : "the stream gave none");
            return;
        }
        std::lock_guard guard(m_lock);
        const auto found = m_calls.find(cid);
        if (found != m_calls.end()) {
            // The relative path is stored, not the full path.
            found->second.row.*field = relative;
        } else {
            // The row was written without it (the program closing): no picture without a row.
            RemovePicture(relative);
        }
    });
}

void CallHistory::PassedOn(int cid, const std::u16string& desk) {
    std::lock_guard guard(m_lock);
    // An unknown or already-written cid is ignored.
    if (const auto found = m_calls.find(cid); found != m_calls.end()) {
        found->second.row.passedTo = desk;
    }
}

void CallHistory::PassedBy(int cid, const HandOverNote& note) {
    std::lock_guard guard(m_lock);
    if (const auto found = m_calls.find(cid); found != m_calls.end()) {
        // Records which desk passed the call and that desk's own call id.
        found->second.row.passedBy = note.fromDesk;
        found->second.row.passedFrom = note.fromCallId;
    }
}

// An unanswered call counts now as its talk start, so its whole life is ring time. For example,
// ringStart 100, talkStart 112 and now 150 give ring 12 and talk 38; unanswered and ending at 130,
// they give ring 30 and talk 0. The ended flag lets Close write the row if the worker is stuck.
void CallHistory::End(int cid, CallResult result, const std::string& reason,
                      const std::string& callId) {
    {
        std::lock_guard guard(m_lock);
        const auto found = m_calls.find(cid);
        if (found == m_calls.end()) {
            return;
        }
        OpenCall& call = found->second;
        const int64_t now = SteadySeconds();
        const int64_t talkStart = call.talkStart >= 0 ? call.talkStart : now;
        call.row.ringSeconds = static_cast<int>(talkStart - call.ringStart);
        call.row.talkSeconds = call.talkStart >= 0 ? static_cast<int>(now - call.talkStart) : 0;
        call.row.result = result;
        call.row.reason = FromUtf8(reason);
        call.row.callId = FromUtf8(callId);
        call.ended = true;
    }
    // After the call's pictures, which were posted before.
    m_worker.Post([this, cid] {
        // Returns nothing when Close has already written the row, so each row is written once.
        if (auto row = TakeRow(cid)) {
            Write(*row);
        }
    });
}

void CallHistory::Forget(int cid) {
    // After the call's pictures, which were posted before.
    m_worker.Post([this, cid] {
        // The row is dropped unwritten, and both of its picture files are removed.
        if (auto row = TakeRow(cid)) {
            RemovePicture(row->picture);
            RemovePicture(row->answerPicture);
        }
    });
}

std::optional<CallLogRow> CallHistory::TakeRow(int cid) {
    std::lock_guard guard(m_lock);
    const auto found = m_calls.find(cid);
    if (found == m_calls.end()) {
        return std::nullopt;
    }
    // The row is moved out and the call erased. A picture step that comes later finds no call and
    // deletes its file.
    CallLogRow row = std::move(found->second.row);
    m_calls.erase(found);
    return row;
}

void CallHistory::RemovePicture(const std::u16string& relative) {
    if (!relative.empty()) {
        std::error_code error;
        // A remove that fails is ignored.
        std::filesystem::remove(GetDataPathUtf8(relative), error);
    }
}

void CallHistory::Write(CallLogRow row) {
    // Sizes are read at write time, after the picture steps have finished.
    row.pictureBytes = FileBytes(row.picture) + FileBytes(row.answerPicture);
    HistoryBacklog::Program().Add(row);
}

void CallHistory::Close(std::chrono::milliseconds limit) {
    // When the worker drains within the limit, it has written every ended call's row itself.
    if (m_worker.Flush(limit)) {
        return;
    }
    // A picture still coming holds its row back: the rows of ended calls are written now with the
    // pictures they have, and a picture that comes later is removed, not left without its row.
    std::vector<CallLogRow> rows;
    {
        std::lock_guard guard(m_lock);
        for (auto it = m_calls.begin(); it != m_calls.end();) {
            // Calls still open, not yet ended, stay in the map and get no row here.
            if (it->second.ended) {
                rows.push_back(it->second.row);
                it = m_calls.erase(it);
            } else {
                ++it;
            }
        }
    }
    LogWarn("%s: %zu calls written without the pictures still being taken.", "CallHistory",
            rows.size());
    // These writes run on the caller's thread, beside the still-busy worker. Their End steps later
    // find no row.
    for (CallLogRow& row : rows) {
        Write(std::move(row));
    }
}

void CallHistory::Refused(const std::string& deviceIp, const std::string& user,
                          const std::string& reason, const std::string& source,
                          const std::string& callId) {
    const std::string key = source.empty() ? deviceIp + "/" + user : source;
    const int64_t now = SteadySeconds();
    {
        std::lock_guard guard(m_lock);
        // A flood from one source costs a count, not a row, a picture or a queued write each.
        const auto run = m_refusals.find(key);
        // A refusal joins the run when it comes within 60 s of the previous one and has the same
        // reason. Refusals at 0, 30 and 80 s form one run, because 80 − 30 < 60. A different
        // reason starts a new row that replaces the run.
        if (run != m_refusals.end() && now - run->second.last < kRefusalRunSeconds &&
            run->second.row.reason == FromUtf8(reason)) {
            ++run->second.row.attempts;
            run->second.last = now;
            // exchange keeps at most one recount queued per run. Further attempts only raise the
            // count that the queued recount will read.
            if (!std::exchange(run->second.recountPosted, true)) {
                PostRecount(key);
            }
            return;
        }
    }
    std::u16string location;
    CallLogRow row = Describe(deviceIp, user, source, &location);
    row.direction = CallDirection::kIn;
    row.result = CallResult::kMissed;
    row.reason = FromUtf8(reason);
    row.callId = FromUtf8(callId);  // the run's first
    {
        std::lock_guard guard(m_lock);
        // Runs idle for 60 s or more are pruned, but never one with a recount still queued,
        // because that recount looks the run up by key.
        for (auto it = m_refusals.begin(); it != m_refusals.end();) {
            it = now - it->second.last >= kRefusalRunSeconds && !it->second.recountPosted
                     ? m_refusals.erase(it)
                     : std::next(it);
        }
        // With 64 runs tracked, a new source is not tracked. Its row is still written, but its
        // next refusal starts another row.
        if (m_refusals.size() < kMostRefusalRuns) {
            m_refusals[key] = RefusalRun{row, now, false};
        }
    }
    // Written on the worker, in order with call rows and recounts.
    m_worker.Post([this, row] { Write(row); });
}

void CallHistory::PostRecount(const std::string& source) {
    m_worker.Post([this, source] {
        CallLogRow row;
        {
            std::lock_guard guard(m_lock);
            const auto run = m_refusals.find(source);
            if (run == m_refusals.end()) {
                return;
            }
            // Cleared before the copy, so that a refusal arriving after this point queues a fresh
            // recount.
            run->second.recountPosted = false;
            row = run->second.row;
        }
        // The copied row carries the run's current attempts count.
        HistoryBacklog::Program().Recount(row);
    });
}

bool CallHistory::Flush(std::chrono::milliseconds limit) {
    return m_worker.Flush(limit);
}

}  // namespace tovan
