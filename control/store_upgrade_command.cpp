#include "store_upgrade_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "data_paths.h"
#include "desk_role.h"
#include "ini_file.h"
#include "pg_store.h"
#include "store_choice.h"
#include "text.h"

namespace tovan {

namespace {

int Fail(const std::string& text) {
    std::fprintf(stderr, "tovan: %s\n", text.c_str());
    return 2;
}

}  // namespace

int UpgradeSharedStore(const char* url) {
    const std::string settings = GetDataPathUtf8(u"config/System/system.ini");
    const std::string target =
        url != nullptr ? std::string(url) : ReadIniValue(settings, "DATABASE", "Url").value_or("");
    if (target.empty()) {
        return Fail("no Url given and no [DATABASE] Url in " + settings + ": nothing to upgrade.");
    }
    const std::string shown = RedactedStoreUrl(target);
    PgStore store(DeskName(settings));
    StoreOpenFailure failure;
    if (store.Open(FromUtf8(target), kStoreStartWaitMs, &failure) != 0) {
        return Fail("the shared device list on " + shown +
                    " cannot be opened: " + ToUtf8(failure.message));
    }
    int found = 0;
    switch (store.UpgradeLayout(&found)) {
        case SchemaCheck::kNewer:
            return Fail("the shared device list on " + shown + " has layout " +
                        std::to_string(found) + ", written by a newer console; this one knows " +
                        std::to_string(store.LayoutVersion()) + ".");
        case SchemaCheck::kBehind:
            return Fail("the shared device list on " + shown +
                        " may be upgraded only by the role that owns its tables: run this with "
                        "the owner's Url (" +
                        ToUtf8(store.LastWriteFailure()) + ").");
        case SchemaCheck::kFailed:
            return Fail("the shared device list on " + shown +
                        " cannot be upgraded: " + ToUtf8(store.LastWriteFailure()));
        case SchemaCheck::kCurrent:
        case SchemaCheck::kUpgraded:
            break;
    }
    std::vector<std::string> desks;
    std::string why;
    const int granted = store.GrantDesks(&desks, &why);
    if (granted < 0) {
        return Fail("the desks' rights on " + shown + " cannot be granted: " + why);
    }
    const std::string was =
        found < store.LayoutVersion() ? " (it was " + std::to_string(found) + ")" : "";
    std::printf("The shared device list on %s is at layout %d%s.\n", shown.c_str(),
                store.LayoutVersion(), was.c_str());
    if (granted == 1) {
        std::printf(
            "The server has no group %s: every desk logs in as the owner. For a role per desk, "
            "make the group and run this again.\n",
            kDeskGroup);
    } else {
        std::string names;
        for (const std::string& desk : desks) {
            names += (names.empty() ? "" : ", ") + EscapeControls(desk);
        }
        std::printf("Desks of the group %s: %s.\n", kDeskGroup,
                    names.empty() ? "none yet" : names.c_str());
    }
    store.Close();
    return 0;
}

}  // namespace tovan
