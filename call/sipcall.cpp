// The C entry points of the SIP agent. Threads: any; g_life_lock keeps init and exit apart,
// g_agent_lock guards the agent pointer, which requests copy so exit never frees it under them.
#include "sipcall.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "local_addresses.h"
#include "sipcall_agent.h"
#include "sipcall_engine.h"
#include "sipcall_ports.h"
#include "sipcall_registry.h"

using tovan::sipcall::Agent;
using tovan::sipcall::CallEngine;
using tovan::sipcall::Log;

namespace {

constexpr int kDefaultPort = 5060;

std::mutex g_life_lock;
std::mutex g_agent_lock;
std::shared_ptr<Agent> g_agent;

std::shared_ptr<Agent> CurrentAgent() {
    std::lock_guard lock(g_agent_lock);
    return g_agent;
}

// The port is read from the environment on every call. An unset or empty variable gives 5060;
// trailing text or a value outside 1 to 65535 is logged and gives 5060, so "5070x" also gives
// 5060.
int SipPort() {
    const char* text = std::getenv("TOVAN_SIP_PORT");
    if (text == nullptr || *text == '\0') {
        return kDefaultPort;
    }
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535) {
        Log("sip: TOVAN_SIP_PORT '%s' is no port; using %d", text, kDefaultPort);
        return kDefaultPort;
    }
    return static_cast<int>(port);
}

// The request must be exactly the struct's size. It is copied into an aligned local before its
// fields are read. A target with no NUL inside its array is rejected before any string is built
// from it.
int MakeCall(Agent& agent, int cid, const void* data, int size) {
    if (data == nullptr || size != static_cast<int>(sizeof(MakeCallRequest))) {
        Log("sip: call %d: malformed request (size %d)", cid, size);
        return -1;
    }
    MakeCallRequest request;
    std::memcpy(&request, data, sizeof request);
    if (std::memchr(request.target, '\0', sizeof request.target) == nullptr) {
        Log("sip: call %d: target not terminated", cid);
        return -1;
    }
    const std::string target = request.target;
    // The target is resolved into a URI on the agent's thread. Run returns the lambda's result.
    return agent.Run([cid, target](CallEngine& engine) {
        const std::optional<std::string> uri = tovan::sipcall::TargetUri(target);
        if (!uri) {
            Log("sip: call %d: '%s' is neither an IPv4 address nor a sip: URI", cid,
                tovan::sipcall::Printable(target).c_str());
            return -1;
        }
        return engine.MakeCall(cid, *uri);
    });
}

}  // namespace

extern "C" {

int sipcall_reg_log_handle(sipcall_log_handle_t handle) {
    tovan::sipcall::SetLogHandle(handle);
    return 0;
}

int sipcall_set_ipaddr(const char* address) {
    in_addr parsed{};
    // strnlen reads at most 16 bytes. A dotted IPv4 address has at most 15 characters, and
    // inet_pton accepts only dotted-quad form.
    if (address == nullptr || strnlen(address, 16) > 15 ||
        inet_pton(AF_INET, address, &parsed) != 1) {
        Log("sip: '%s' is no IPv4 address", address != nullptr ? address : "(null)");
        return -1;
    }
    tovan::sipcall::SetOwnAddress(address);
    return 0;
}

int sipcall_set_ring_limit(int seconds) {
    if (seconds < 1 || seconds > 3600) {
        return -1;
    }
    tovan::sipcall::SetRingLimit(seconds);
    return 0;
}

int sipcall_reg_msg_handle(sipcall_msg_handle_t handle) {
    tovan::sipcall::SetMsgHandle(handle);
    return 0;
}

int sipcall_reg_audio_handle(sipcall_media_handle_t handle) {
    tovan::sipcall::SetMediaHandles(handle, nullptr);
    return 0;
}

int sipcall_reg_video_handle(sipcall_media_handle_t handle) {
    tovan::sipcall::SetMediaHandles(nullptr, handle);
    return 0;
}

int sipcall_init(void) {
    // The life lock keeps concurrent init and exit apart. A second init while running returns 0
    // and starts nothing.
    std::lock_guard life(g_life_lock);
    if (CurrentAgent() != nullptr) {
        Log("sip: already running");
        return 0;
    }
    auto agent = std::make_shared<Agent>();
    // A failed Start returns -1 and publishes nothing, so later requests still see no agent.
    if (!agent->Start(tovan::sipcall::OwnAddress(), SipPort())) {
        return -1;
    }
    std::lock_guard lock(g_agent_lock);
    g_agent = std::move(agent);
    return 0;
}

int sipcall_port(void) {
    return SipPort();
}

int sipcall_port_free(void) {
    // A running agent already holds the port, so the port counts as free for this program.
    if (CurrentAgent() != nullptr) {
        return 1;
    }
    const int port = SipPort();
    // Answers 1 when any local address can listen on the port.
    for (const std::string& address : tovan::LocalAddresses()) {
        if (tovan::sipcall::CanListen(address, port)) {
            return 1;
        }
    }
    return 0;
}

int sipcall_send_msg(int msg, int cid, int aid, void* data, int size) {
    (void)aid;  // one account, no registrar: every call is aid 0
    // The shared pointer is copied, so an exit running meanwhile cannot free the agent while this
    // request uses it.
    std::shared_ptr<Agent> agent = CurrentAgent();
    if (agent == nullptr) {
        Log("sip: request %d for call %d while not running", msg, cid);
        return -1;
    }
    switch (msg) {
        case SIPCALL_MSG_CALL:
            return MakeCall(*agent, cid, data, size);
        case SIPCALL_MSG_ANSWER:
            return agent->Run([cid](CallEngine& engine) { return engine.Answer(cid); });
        case SIPCALL_MSG_HANGUP:
            return agent->Run([cid](CallEngine& engine) { return engine.HangUp(cid); });
        default:
            Log("sip: unknown request %d", msg);
            return -1;
    }
}

int sipcall_register(int aid, const char* server, const char* user, const char* auth_user,
                     const char* password, int expires) {
    if (aid < 0 || server == nullptr || user == nullptr || auth_user == nullptr ||
        password == nullptr) {
        return -1;
    }
    std::shared_ptr<Agent> agent = CurrentAgent();
    if (agent == nullptr) {
        return -1;
    }
    const tovan::sipcall::Account account{server, user, auth_user, password,
                                          expires > 0 ? expires : 300};
    return agent->Run([aid, account](CallEngine& engine) { return engine.Register(aid, account); });
}

int sipcall_unregister(int aid) {
    std::shared_ptr<Agent> agent = CurrentAgent();
    if (agent == nullptr) {
        return -1;
    }
    return agent->Run([aid](CallEngine& engine) { return engine.Unregister(aid); });
}

int sipcall_transfer(int cid, const char* target, const char* referred_by) {
    if (target == nullptr) {
        return -1;
    }
    std::shared_ptr<Agent> agent = CurrentAgent();
    if (agent == nullptr) {
        return -1;
    }
    // Both strings are copied before Run. A null referred_by becomes empty.
    std::string to = target;
    std::string by = referred_by != nullptr ? referred_by : "";
    return agent->Run([cid, to, by](CallEngine& engine) { return engine.Transfer(cid, to, by); });
}

int sipcall_call_id(int cid, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return -1;
    }
    std::shared_ptr<Agent> agent = CurrentAgent();
    if (agent == nullptr) {
        return -1;
    }
    return agent->Run([cid, buffer, size](CallEngine& engine) {
        const std::string* id = engine.CallId(cid);
        // The buffer must also hold the terminator: a 10-character id needs size 11 or more.
        if (id == nullptr || id->size() >= static_cast<size_t>(size)) {
            return -1;
        }
        std::memcpy(buffer, id->c_str(), id->size() + 1);
        return 0;
    });
}

void sipcall_exit(void) {
    std::lock_guard life(g_life_lock);
    std::shared_ptr<Agent> agent;
    {
        std::lock_guard lock(g_agent_lock);
        // A call made on the agent's own thread, from an event handler, is ignored and leaves the
        // agent running.
        if (g_agent != nullptr && g_agent->OnAgentThread()) {
            Log("sip: sipcall_exit from an event handler is ignored");
            return;
        }
        // After the swap, new requests find no agent. Stop runs after the agent lock is released,
        // so CurrentAgent callers do not wait on it.
        agent.swap(g_agent);
    }
    if (agent != nullptr) {
        agent->Stop();
        Log("sip: stopped");
    }
}

}  // extern "C"
