// The door devices' answer to the console's door-open request: HTTP on TCP port 80 of each
// device's own address, served by one thread of its own for every device and connection.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace devsim {

inline constexpr uint16_t kDoorPort = 80;

struct DoorDevice {
    std::string ip;
    in_addr address{};
    std::string user;  // the account that opens its doors
    std::string password;
};

// How a device answers: at once, after a delay, never (it takes the request and hangs), or with
// a redirect and no door opened.
struct DoorBehaviour {
    bool silent = false;
    bool redirect = false;
    std::chrono::milliseconds delay{0};
};

// Threads: the main thread starts and stops it, the door thread serves every socket, the network
// thread sets behaviours and reads counts; m_mutex guards those two, the rest is the door thread's.
class DoorService {
public:
    DoorService() = default;
    ~DoorService();
    DoorService(const DoorService&) = delete;
    DoorService& operator=(const DoorService&) = delete;

    // Listens at each device's address; a device whose port cannot be bound goes without, with
    // a warning. False with the reason only when the service cannot run at all.
    bool Start(const std::vector<DoorDevice>& devices, std::string& error);

    // Devices that listen.
    size_t Serving() const { return m_doors.size(); }

    // How one device (by address) or all (nullopt) answer from the next request on; the number
    // of listening devices named.
    size_t SetBehaviour(std::optional<in_addr> only, DoorBehaviour behaviour);

    // Each listening device's address and how many doors it has opened, in device order.
    std::vector<std::pair<std::string, uint64_t>> Opened() const;

    // Ends the door thread, every connection and every listening socket.
    void Shutdown();

private:
    using Clock = std::chrono::steady_clock;

    struct Door {
        std::string ip;
        in_addr address{};
        std::string user;
        std::string password;
        int listenFd = -1;
        DoorBehaviour behaviour;  // m_mutex
        uint64_t opened = 0;      // m_mutex
    };

    // What a connection waits for; each stage but kHolding ends at its due time.
    enum class Stage { kReading, kWaiting, kHolding, kWriting, kDraining };

    struct Connection {
        size_t door = 0;
        Stage stage = Stage::kReading;
        bool watched = false;  // registered with epoll
        std::string received;
        std::string reply;
        size_t sent = 0;
        unsigned opens = 0;  // the door the reply opens; 0: none
        Clock::time_point due;
    };

    void Loop();
    int MillisecondsToDue(Clock::time_point now) const;
    void Accept(size_t door);
    void OnReady(int fd);
    void ReadHead(int fd, Connection& connection);
    void Decide(int fd, Connection& connection, bool complete);
    void Answer(int fd, Connection& connection);
    void Write(int fd, Connection& connection);
    void Discard(int fd);
    void RunDue();
    bool Watch(int fd, Connection& connection, uint32_t events);
    void Close(int fd);

    std::vector<Door> m_doors;  // fixed by Start
    mutable std::mutex m_mutex;
    int m_epoll = -1;
    int m_stopFd = -1;
    std::unordered_map<int, Connection> m_connections;  // by descriptor
    std::thread m_thread;
};

}  // namespace devsim
