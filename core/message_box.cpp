#include "message_box.h"

#include <atomic>
#include <cstdio>

#include "log.h"
#include "text.h"

namespace tovan {

namespace {
std::atomic<MessageBoxPresenter> g_presenter{nullptr};
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    g_presenter.store(presenter);
}

int ShowMessageBox(const std::u16string& text, const std::u16string& caption, uint32_t type) {
    // What the operator was told belongs in the log beside what led to it.
    LogInfo("Message: %s", ToUtf8(text).c_str());
    const MessageBoxPresenter presenter = g_presenter.load();
    if (presenter == nullptr) {
        std::fprintf(stderr, "%s: %s\n", ToUtf8(caption).c_str(), ToUtf8(text).c_str());
        return 0;
    }
    return presenter(text, caption, type);
}

}  // namespace tovan
