// The desk on duty at the site's SIP server ([SIP] Server): it registers its own user ([SIP]
// Desk, else the host name) always, and its group ([SIP] Group, "guard" unless set) while the
// operator keeps it on duty, which the main window's toggle sets and system.ini remembers
// ([SIP] OnDuty). The password comes from [SIP] PasswordFile, a file the user alone may read; it
// is never logged or shown. Without a server the desk registers nothing, as before.
// Threads: the window thread sets duty and reads the state; the agent's thread reports
// registrations; m_lock guards the state.
#pragma once

#include <mutex>
#include <string>

namespace tovan {

struct DutySettings {
    std::string server;  // "host" or "host:port"; empty: no server
    std::string desk;
    std::string group = "guard";
    std::string passwordFile;
    bool onDuty = true;
};

// [SIP] Server, Desk, Group, PasswordFile and OnDuty of system.ini.
DutySettings ReadDutySettings(const std::string& settingsPath);
// The password the file holds (its first line): 0, or -1 with *why when it cannot be read or
// others than its owner may read it.
int ReadPasswordFile(const std::string& path, std::string* password, std::u16string* why);

class DeskDuty {
public:
    // The desk's own user, and its group.
    static constexpr int kDeskAccount = 0;
    static constexpr int kGroupAccount = 1;

    static DeskDuty& Program();

    // Registers as the settings say, once the SIP agent runs; settingsPath is where OnDuty is
    // remembered.
    void Start(const std::string& settingsPath);
    bool Configured() const;
    bool OnDuty() const;
    // The operator's toggle: the group is registered, or its registration ended.
    void SetOnDuty(bool onDuty);
    // A registration's new state (SIPCALL_REG_*), with the agent's reason.
    void OnRegistration(int aid, int status, const std::string& reason);
    // What the main window shows: "On duty: registered as gatehouse and guard", "Off duty:
    // registered as gatehouse", "Registering as gatehouse… (last try: 503 Service
    // Unavailable)" while the agent tries again by itself, "Not registered: the server refused
    // gatehouse's password (401 Unauthorized)".
    std::u16string StateText() const;
    // The SIP address of a desk at the site's server ("sip:reception@10.77.0.1:15060"), and this
    // desk's own; empty without a server.
    std::string DeskUri(const std::string& desk) const;
    std::string OwnUri() const;

private:
    // One registration's last state, and what the agent said of it: why it was refused, or why
    // the last attempt failed, kept while the next ones are under way; empty once registered.
    struct Standing {
        int status = 0;
        std::string said;
    };

    // Called without m_lock: the agent reports back on its own thread before it returns.
    static void RegisterGroup(const DutySettings& settings, const std::string& password);
    // Called with m_lock held.
    static void Note(Standing& standing, int status, const std::string& reason);

    mutable std::mutex m_lock;
    std::string m_settingsPath;
    DutySettings m_settings;
    std::string m_password;
    bool m_started = false;
    Standing m_desk;
    Standing m_group;
    std::u16string m_fault;  // why the desk cannot register at all
};

}  // namespace tovan
