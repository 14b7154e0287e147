// Messages for the operator. The window layer installs the presenter at start-up; layers without
// windows (store, transport) call ShowMessageBox all the same.
// Any thread may call; the presenter decides how to reach the window thread.
#pragma once

#include <cstdint>
#include <string>

namespace tovan {

// Box types and results, with the values the callers pass and test.
inline constexpr uint32_t kMbOk = 0x0;
inline constexpr uint32_t kMbOkCancel = 0x1;
inline constexpr uint32_t kMbYesNo = 0x4;
inline constexpr uint32_t kMbIconError = 0x10;
inline constexpr uint32_t kMbIconQuestion = 0x20;
inline constexpr uint32_t kMbIconWarning = 0x30;
inline constexpr uint32_t kMbIconInformation = 0x40;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

using MessageBoxPresenter = int (*)(const std::u16string& text, const std::u16string& caption,
                                    uint32_t type);

void SetMessageBoxPresenter(MessageBoxPresenter presenter);

// Types 0, 4 and 0x30 run the confirmation dialog: 1 when it ended with OK or Yes, otherwise 0.
// Other types show the system-modal box and return its result. Without a presenter the text goes
// to standard error and the result is 0.
int ShowMessageBox(const std::u16string& text, const std::u16string& caption, uint32_t type);

}  // namespace tovan
