#include "store_upgrade_command.h"

#include <cstdio>
#include <string>

#include "data_paths.h"
#include "ini_file.h"
#include "store_choice.h"

namespace tovan {

int UpgradeSharedStore(const char* url) {
    const std::string settings = GetDataPathUtf8(u"config/System/system.ini");
    const std::string target =
        url != nullptr ? std::string(url) : ReadIniValue(settings, "DATABASE", "Url").value_or("");
    if (target.empty()) {
        std::fprintf(stderr,
                     "tovan: no Url given and no [DATABASE] Url in %s: nothing to upgrade.\n",
                     settings.c_str());
        return 2;
    }
    std::string said;
    if (UpgradeSharedLayout(target, &said) != 0) {
        std::fprintf(stderr, "tovan: %s\n", said.c_str());
        return 2;
    }
    std::printf("%s\n", said.c_str());
    return 0;
}

}  // namespace tovan
