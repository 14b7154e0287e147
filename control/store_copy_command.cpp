/*
 * Copies the desk's local database into the shared store its settings name, in a fixed order:
 * check the Url and desk with UseSharedStore, open and upgrade the local file, open the shared
 * store and require a current or upgraded layout, then run CopyStore and print the counts. Each
 * failure before the copy returns 2 with a message. Messages show the redacted form of the Url.
 */
#include "store_copy_command.h"

#include <cstdio>
#include <string>

#include "data_paths.h"
#include "store_choice.h"
#include "store_command.h"
#include "store_copy.h"
#include "text.h"

namespace tovan {

int CopyToSharedStore() {
    const std::string settings = StoreCommandSettings();
    const std::string url = SettingsStoreUrl(settings);
    if (url.empty()) {
        return FailStoreCommand(u"no [DATABASE] Url in " + FromUtf8(settings) +
                                u": nowhere to copy to.");
    }
    const std::string desk = DeskName(settings);
    const std::u16string shown = FromUtf8(RedactedStoreUrl(url));
    std::u16string why;
    if (UseSharedStore(url, desk, u"", &why) != 0) {
        return FailStoreCommand(u"the setting [DATABASE] Url=" + shown + u" cannot be used: " +
                                why);
    }
    const std::u16string database = GetDataPath(u"DB/Tovan.db");
    StoreOpenFailure failure;
    Store& local = LocalStore();
    if (local.Open(database, kStoreStartWaitMs, &failure) != 0) {
        return FailStoreCommand(database + u" cannot be opened: " + failure.message);
    }
    local.UpgradeLayout(nullptr);  // an older file's rows get what the copy reads
    Store& shared = ProgramStore();
    if (shared.Open(FromUtf8(url), kStoreStartWaitMs, &failure) != 0) {
        return FailStoreCommand(u"the shared device list on " + shown + u" cannot be opened: " +
                                failure.message);
    }
    // Only a current or just-upgraded layout takes rows; kNewer and kBehind each get their own
    // reason below, and any other result counts as tables that cannot be made.
    if (const SchemaCheck layout = shared.UpgradeLayout(nullptr);
        layout != SchemaCheck::kCurrent && layout != SchemaCheck::kUpgraded) {
        return FailStoreCommand(
            u"the shared device list on " + shown + u" cannot take this desk's rows: " +
            (layout == SchemaCheck::kNewer    ? u"a newer console made it"
             : layout == SchemaCheck::kBehind ? u"its layout is older, and only the "
                                                u"site's owner may upgrade it"
                                              : u"its tables cannot be made"));
    }
    StoreCopyCounts counts;
    const int result = CopyStore(local, shared, desk, &counts, &why);
    // The counts are printed even when the copy stopped, so a partial run shows how far it got.
    std::printf(
        "Copied %s to %s as desk %s: %d devices (%d already there), %d calls (%d already "
        "there), %d door openings (%d already there).\n",
        ToUtf8(database).c_str(), ToUtf8(shown).c_str(), desk.c_str(), counts.devices,
        counts.devicesThere, counts.calls, counts.callsThere, counts.doors, counts.doorsThere);
    StopStoreListener();
    shared.Close();
    local.Close();
    // Status 0 only when CopyStore returned 0; otherwise its reason is printed with the hint to
    // rerun, and 2 is returned.
    return result == 0
               ? 0
               : FailStoreCommand(u"the copy stopped: " + why + u"; run it again to go on.");
}

}  // namespace tovan
