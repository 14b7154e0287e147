// What call control asks of the call window. The window's implementation carries each request to
// its own thread, so these may be called from any thread.
#pragma once

#include <string>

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
    // Shows the window (refreshed first) and brings it to the front.
    virtual void ShowCallWindow() = 0;
};

}  // namespace tovan
