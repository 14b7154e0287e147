// What the console registered with the SIP agent: its handles and its own address, and the log
// and event helpers built on them. Threads: any; the handles are atomics, the address is guarded
// by a mutex.
#pragma once

#include <string>

#include "sipcall.h"

namespace tovan::sipcall {

void SetLogHandle(sipcall_log_handle_t handle);
void SetMsgHandle(sipcall_msg_handle_t handle);
void SetMediaHandles(sipcall_media_handle_t audio, sipcall_media_handle_t video);
void SetOwnAddress(const std::string& address);
// How long an incoming call may ring unanswered, in seconds.
void SetRingLimit(int seconds);
int RingLimit();
// The address set by the console, or 0.0.0.0 (each call its own) when none was set.
std::string OwnAddress();

// One line of text through the log handle (nothing when none is registered).
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text for a log line: control characters become '?'.
std::string Printable(const std::string& text);

// Hands an event to the message handle; returns its result, or -1 when none is registered.
int Emit(int event, int a, int b, void* data);

}  // namespace tovan::sipcall
