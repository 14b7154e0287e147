/*
 * Upgrades the shared store's layout with UpgradeSharedLayout, using the given Url or else the
 * settings' [DATABASE] Url; its report is printed on success, or becomes the failure message with
 * status 2.
 */
#include "store_upgrade_command.h"

#include <cstdio>
#include <string>

#include "store_choice.h"
#include "store_command.h"

namespace tovan {

int UpgradeSharedStore(const char* url) {
    const std::string settings = StoreCommandSettings();
    const std::string target = url != nullptr ? std::string(url) : SettingsStoreUrl(settings);
    if (target.empty()) {
        return FailStoreCommand("no Url given and no [DATABASE] Url in " + settings +
                                ": nothing to upgrade.");
    }
    std::string said;
    if (UpgradeSharedLayout(target, &said) != 0) {
        return FailStoreCommand(said);
    }
    std::printf("%s\n", said.c_str());
    return 0;
}

}  // namespace tovan
