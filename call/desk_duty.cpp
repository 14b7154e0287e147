/*
 * Reads the desk's [SIP] settings and password file, and registers two accounts with the SIP
 * agent: the desk's own user always, and the group while on duty. The agent reports each
 * registration's state to OnRegistration, which keeps it per account and tells the store whether
 * this desk can be offered calls. StateText turns the kept state into the main window's line.
 * Start registers only on its first call that has a server. Agent calls are made after m_lock is
 * released, because the agent reports back, and OnRegistration takes the lock, before the call
 * returns.
 */
#include "desk_duty.h"

#include <sys/stat.h>

#include <fstream>

#include "ini_file.h"
#include "log.h"
#include "sipcall.h"
#include "store.h"
#include "store_choice.h"
#include "text.h"

namespace tovan {

namespace {

// The registrations are refreshed well before they run out; a desk that vanished is dropped by
// the server within this time.
constexpr int kExpiresSeconds = 120;

}  // namespace

DutySettings ReadDutySettings(const std::string& settingsPath) {
    DutySettings settings;
    settings.server = ReadIniValue(settingsPath, "SIP", "Server").value_or("");
    settings.desk = DeskName(settingsPath);
    // An empty Group keeps the default "guard".
    if (auto group = ReadIniValue(settingsPath, "SIP", "Group"); group && !group->empty()) {
        settings.group = *group;
    }
    settings.passwordFile = ReadIniValue(settingsPath, "SIP", "PasswordFile").value_or("");
    // Only a stored value of 1 counts as on duty.
    settings.onDuty = ReadIniNumber(settingsPath, "SIP", "OnDuty", 1, 0, 1) == 1;
    return settings;
}

// Permissions are checked before the file is opened: any group or other bit refuses it, so mode
// 0640 fails and 0600 passes. Only the first line is read. Trailing CR and spaces are trimmed, so
// "secret \r" gives "secret"; leading spaces are kept. The why messages name the path, never the
// password.
int ReadPasswordFile(const std::string& path, std::string* password, std::u16string* why) {
    struct stat status {};
    if (path.empty() || stat(path.c_str(), &status) != 0) {
        *why = u"the password file " + FromUtf8(path) + u" cannot be read";
        return -1;
    }
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        *why = u"the password file " + FromUtf8(path) +
               u" may be read by others than its owner (chmod 600 it)";
        return -1;
    }
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        *why = u"the password file " + FromUtf8(path) + u" cannot be read";
        return -1;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    if (line.empty()) {
        *why = u"the password file " + FromUtf8(path) + u" is empty";
        return -1;
    }
    *password = line;
    return 0;
}

DeskDuty& DeskDuty::Program() {
    // Allocated once and never deleted, so it stays usable during static destruction.
    static DeskDuty* const duty = new DeskDuty();
    return *duty;
}

void DeskDuty::Start(const std::string& settingsPath) {
    DutySettings settings;
    std::string password;
    {
        std::lock_guard guard(m_lock);
        // Path and settings are reread on every call, even after the desk has started.
        m_settingsPath = settingsPath;
        m_settings = ReadDutySettings(settingsPath);
        if (m_settings.server.empty() || m_started) {
            return;
        }
        // Set before the password is read, so a failure here is not retried by a later Start. The
        // desk then stays unregistered, with m_fault shown.
        m_started = true;
        std::u16string why;
        if (ReadPasswordFile(m_settings.passwordFile, &m_password, &why) != 0) {
            m_fault = why;
            LogError("%s: %s; the desk does not register at %s.", "DeskDuty", ToUtf8(why).c_str(),
                     m_settings.server.c_str());
            return;
        }
        settings = m_settings;
        password = m_password;
    }
    // Outside the lock: the agent reports the registration's first state before it returns.
    sipcall_register(kDeskAccount, settings.server.c_str(), settings.desk.c_str(),
                     settings.desk.c_str(), password.c_str(), kExpiresSeconds);
    if (settings.onDuty) {
        RegisterGroup(settings, password);
    }
}

void DeskDuty::RegisterGroup(const DutySettings& settings, const std::string& password) {
    // The group is registered under the group's user, but authenticates as the desk with the
    // desk's password.
    sipcall_register(kGroupAccount, settings.server.c_str(), settings.group.c_str(),
                     settings.desk.c_str(), password.c_str(), kExpiresSeconds);
}

bool DeskDuty::Configured() const {
    std::lock_guard guard(m_lock);
    return !m_settings.server.empty();
}

bool DeskDuty::OnDuty() const {
    std::lock_guard guard(m_lock);
    return m_settings.onDuty;
}

void DeskDuty::SetOnDuty(bool onDuty) {
    DutySettings settings;
    std::string password;
    {
        std::lock_guard guard(m_lock);
        // An unchanged value neither writes system.ini nor touches the agent.
        if (m_settings.onDuty == onDuty) {
            return;
        }
        m_settings.onDuty = onDuty;
        LogInfo("%s: the desk is %s.", "DeskDuty", onDuty ? "on duty" : "off duty");
        if (!m_settingsPath.empty()) {
            WriteIniValue(m_settingsPath, "SIP", "OnDuty", onDuty ? "1" : "0");
        }
        // Before Start, or after a password fault, only the setting changes. Start later registers
        // as it says.
        if (!m_started || !m_fault.empty()) {
            return;
        }
        settings = m_settings;
        password = m_password;
    }
    if (onDuty) {
        RegisterGroup(settings, password);
    } else {
        sipcall_unregister(kGroupAccount);
    }
}

void DeskDuty::Note(Standing& standing, int status, const std::string& reason) {
    standing.status = status;
    // Refusals and failures keep the agent's reason. A trying state keeps the previous reason, so
    // "last try" still shows it. Any other state clears it.
    if (status == SIPCALL_REG_REFUSED || status == SIPCALL_REG_FAILED) {
        standing.said = reason;
    } else if (status != SIPCALL_REG_TRYING) {
        standing.said.clear();
    }
}

void DeskDuty::OnRegistration(int aid, int status, const std::string& reason) {
    std::lock_guard guard(m_lock);
    if (aid == kDeskAccount) {
        Note(m_desk, status, reason);
    } else if (aid == kGroupAccount) {
        Note(m_group, status, reason);
    }
    // The other desks offer this one calls to pass on while it is rung for the group.
    ProgramStore().NoteDeskDuty(m_settings.onDuty && m_desk.status == SIPCALL_REG_OK &&
                                m_group.status == SIPCALL_REG_OK);
}

std::string DeskDuty::DeskUri(const std::string& desk) const {
    std::lock_guard guard(m_lock);
    return m_settings.server.empty() || desk.empty() ? std::string()
                                                     : "sip:" + desk + "@" + m_settings.server;
}

std::string DeskDuty::OwnUri() const {
    std::string desk;
    {
        std::lock_guard guard(m_lock);
        desk = m_settings.desk;
    }
    // Called after the lock is released, because DeskUri takes the same non-recursive mutex.
    return DeskUri(desk);
}

std::u16string DeskDuty::StateText() const {
    std::lock_guard guard(m_lock);
    if (m_settings.server.empty()) {
        return {};
    }
    if (!m_fault.empty()) {
        return u"Not registered: " + m_fault;
    }
    const std::u16string desk = FromUtf8(m_settings.desk);
    const std::u16string group = FromUtf8(m_settings.group);
    // The agent tries again by itself: the state, and why the last try failed.
    const auto registering = [](const std::u16string& words, const std::u16string& user,
                                const std::string& cause) {
        return words + u" as " + user + u"\u2026" +
               (cause.empty() ? std::u16string() : u" (last try: " + FromUtf8(cause) + u")");
    };
    // Checks run in a fixed order: a desk refusal wins, then a group refusal while on duty, then
    // the desk still registering, then off duty. For example, desk OK, on duty and group trying
    // after a 503 gives "On duty: registering as guard… (last try: 503 …)".
    if (m_desk.status == SIPCALL_REG_REFUSED) {
        return u"Not registered: " + FromUtf8(m_desk.said);
    }
    if (m_settings.onDuty && m_group.status == SIPCALL_REG_REFUSED) {
        return u"On duty, but not in " + group + u": " + FromUtf8(m_group.said);
    }
    if (m_desk.status != SIPCALL_REG_OK) {
        return registering(u"Registering", desk, m_desk.said);
    }
    if (!m_settings.onDuty) {
        return u"Off duty: registered as " + desk;
    }
    return m_group.status == SIPCALL_REG_OK
               ? u"On duty: registered as " + desk + u" and " + group
               : registering(u"On duty: registering", group, m_group.said);
}

}  // namespace tovan
