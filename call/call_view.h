// What call control asks of the call window. The window's implementation carries each request to
// its own thread, so these may be called from any thread.
#pragma once

#include <string>

#include "call_records.h"

namespace tovan {

class CallView {
public:
    virtual ~CallView() = default;
    // Refreshes from call control's records; shows "Finished" or hides when the call is over.
    virtual void UpdateCallView() = 0;
    // The call's user name: the device's address for device calls.
    virtual void SetUserName(const std::u16string& name) = 0;
    virtual void StartPreview() = 0;
    virtual void StopPreview() = 0;
    // Shows the window for the call (refreshed first) and brings it to the front. The record is
    // the call as it was when it began, which the window takes as its own copy: a call that
    // ended meanwhile still shows how it ended.
    virtual void ShowCallWindow(const CallRecord& call) = 0;
};

}  // namespace tovan
