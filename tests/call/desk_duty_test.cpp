// What the main window says of the desk's registrations, as the agent reports them: registered,
// trying again by itself with the last try's cause kept through the next attempts, and refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desk_duty.h"
#include "sipcall.h"

namespace tovan {
namespace {

namespace fs = std::filesystem;

struct Report {
    int aid;
    int status;
    const char* reason;
};

TEST(DeskDutyState, TheMainWindowSaysTheStateAndTheLastCause) {
    const fs::path folder = fs::temp_directory_path() / ("tovan-duty-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "sip-password") << "door-s3cret\n";
    chmod((folder / "sip-password").c_str(), 0600);
    std::ofstream(folder / "system.ini")
        << "[SIP]\nServer=10.77.0.1:15060\nDesk=gatehouse\nPasswordFile="
        << (folder / "sip-password").string() << "\n";
    DeskDuty& duty = DeskDuty::Program();
    duty.Start((folder / "system.ini").string());  // no agent runs: the reports are the test's

    constexpr int kDesk = DeskDuty::kDeskAccount;
    constexpr int kGroup = DeskDuty::kGroupAccount;
    const struct {
        std::vector<Report> reports;
        const char16_t* shown;
    } kCases[] = {
        {{{kDesk, SIPCALL_REG_TRYING, "registering gatehouse at 10.77.0.1:15060"}},
         u"Registering as gatehouse\u2026"},
        {{{kDesk, SIPCALL_REG_FAILED, "no SIP server answers at 10.77.0.1:15060"}},
         u"Registering as gatehouse\u2026 (last try: no SIP server answers at "
         u"10.77.0.1:15060)"},
        // The next attempt keeps the cause in sight until one succeeds.
        {{{kDesk, SIPCALL_REG_TRYING, "registering gatehouse at 10.77.0.1:15060"},
          {kGroup, SIPCALL_REG_FAILED, "503 Service Unavailable"}},
         u"Registering as gatehouse\u2026 (last try: no SIP server answers at "
         u"10.77.0.1:15060)"},
        {{{kDesk, SIPCALL_REG_OK, "registered gatehouse at 10.77.0.1:15060"}},
         u"On duty: registering as guard\u2026 (last try: 503 Service Unavailable)"},
        {{{kGroup, SIPCALL_REG_TRYING, "registering guard at 10.77.0.1:15060"},
          {kGroup, SIPCALL_REG_OK, "registered guard at 10.77.0.1:15060"}},
         u"On duty: registered as gatehouse and guard"},
        // A refresh that fails: the desk is not on duty until it is back.
        {{{kGroup, SIPCALL_REG_FAILED, "408 Request Timeout"},
          {kDesk, SIPCALL_REG_FAILED, "no answer from 10.77.0.1:15060"}},
         u"Registering as gatehouse\u2026 (last try: no answer from 10.77.0.1:15060)"},
        {{{kDesk, SIPCALL_REG_OK, "registered gatehouse at 10.77.0.1:15060"},
          {kGroup, SIPCALL_REG_OK, "registered guard at 10.77.0.1:15060"}},
         u"On duty: registered as gatehouse and guard"},
        {{{kDesk, SIPCALL_REG_REFUSED,
           "the server refused gatehouse's password (401 Unauthorized)"}},
         u"Not registered: the server refused gatehouse's password (401 Unauthorized)"},
    };
    for (const auto& c : kCases) {
        for (const Report& report : c.reports) {
            duty.OnRegistration(report.aid, report.status, report.reason);
        }
        EXPECT_EQ(duty.StateText(), c.shown);
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace tovan
