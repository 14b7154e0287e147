/*
 * Decides where each writable file of the program lives and makes the folders for it.
 * MakeDataLayout settles once whether the program folder is per-user and works out the data,
 * config and state folders from the environment. ResolveDataPath maps a portable relative name
 * onto that layout, and GetDataPath and GetDataPathUtf8 apply it to the layout that
 * ProgramDataLayout caches. MakeDataFolders creates the per-user folders; it does nothing in a
 * portable layout.
 */
#include "data_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "helpers.h"
#include "text.h"

namespace tovan {

namespace {

constexpr const char* kFolderName = "merlix-tovan";

// HOME counts only when it is absolute. Otherwise the home comes from the password entry of the
// real user id, and "/" is used when there is none.
std::string HomeFolder(const EnvironmentReader& environment) {
    const char* home = environment("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "/";
}

std::string XdgFolder(const EnvironmentReader& environment, const char* variable,
                      const std::string& fallback) {
    const char* value = environment(variable);
    std::string base = value != nullptr && value[0] == '/' ? std::string(value) : fallback;
    // Trailing slashes are trimmed, but a lone "/" is kept, so "/srv/data//" gives "/srv/data/"
    // followed by the folder name.
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return base + "/" + kFolderName;
}

bool StartsWith(const std::u16string& text, const std::u16string& prefix) {
    // A text shorter than the prefix compares only its shorter tail, so it counts as unequal
    // instead of throwing.
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool FileExists(const std::string& path) {
    struct stat info {};
    // Only regular files count, so a folder with the marker's name leaves the layout portable.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// mkdir -p; new folders are the user's own, as the XDG rules ask.
int MakeFolder(const std::string& path, std::string* reason) {
    // The search starts past index 0, so the root's slash never yields an empty part. For "/a/b"
    // the loop makes "/a", then "/a/b". A folder that already exists (EEXIST) passes.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *reason = std::strerror(errno);
            return -1;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    // Folders that already existed are checked too, since mkdir accepted them without looking at
    // their permissions.
    if (access(path.c_str(), W_OK | X_OK) != 0) {
        *reason = std::strerror(errno);
        return -1;
    }
    return 0;
}

}  // namespace

DataLayout MakeDataLayout(const std::string& programDir, const EnvironmentReader& environment) {
    DataLayout layout;
    layout.programDir = programDir;
    // The marker makes the layout per-user even for a user who may write there. A folder this user
    // cannot write makes it per-user without the marker.
    layout.perUser =
        FileExists(programDir + "/" + kPerUserDataMarker) || access(programDir.c_str(), W_OK) != 0;
    const std::string home = HomeFolder(environment);
    layout.dataDir = XdgFolder(environment, "XDG_DATA_HOME", home + "/.local/share");
    layout.configDir = XdgFolder(environment, "XDG_CONFIG_HOME", home + "/.config");
    layout.stateDir = XdgFolder(environment, "XDG_STATE_HOME", home + "/.local/state");
    return layout;
}

const DataLayout& ProgramDataLayout() {
    // The static is initialised once, safely across threads. Later changes to the environment or
    // program folder are not seen.
    static const DataLayout layout =
        MakeDataLayout(ToUtf8(GetAppDir()), [](const char* name) { return std::getenv(name); });
    return layout;
}

std::string ResolveDataPath(const DataLayout& layout, const std::u16string& relative) {
    const std::string beside = layout.programDir + "/" + ToUtf8(relative);
    if (!layout.perUser) {
        return beside;
    }
    // "Devices" must match exactly or be followed by a slash, so "DevicesOld/x" stays beside the
    // program.
    if (StartsWith(relative, u"DB/") || StartsWith(relative, u"Devices/") ||
        relative == u"Devices") {
        return layout.dataDir + "/" + ToUtf8(relative);
    }
    if (relative == u"config/System/system.ini") {
        return layout.configDir + "/system.ini";
    }
    if (relative == u"config/System/keys.ini") {
        // The installed keys serve until the user brings their own.
        const std::string own = layout.configDir + "/keys.ini";
        return FileExists(own) ? own : beside;
    }
    // The "log/" prefix is dropped, so "log/console.log" becomes the state folder plus
    // "/console.log".
    if (StartsWith(relative, u"log/")) {
        return layout.stateDir + "/" + ToUtf8(relative.substr(4));
    }
    return beside;
}

std::string GetDataPathUtf8(const std::u16string& relative) {
    return ResolveDataPath(ProgramDataLayout(), relative);
}

std::u16string GetDataPath(const std::u16string& relative) {
    return FromUtf8(GetDataPathUtf8(relative));
}

int MakeDataFolders(const DataLayout& layout, std::string* failedFolder, std::string* reason) {
    if (!layout.perUser) {
        return 0;
    }
    // failedFolder must be empty on entry. A name already in it keeps its place and makes the
    // result -1.
    for (const std::string& folder :
         {layout.dataDir + "/DB", layout.dataDir + "/Devices/Download",
          layout.dataDir + "/Devices/Upload", layout.configDir, layout.stateDir}) {
        // Every folder is tried, so one that fails costs only its own files.
        std::string why;
        if (MakeFolder(folder, &why) != 0 && failedFolder->empty()) {
            *failedFolder = folder;
            *reason = why;
        }
    }
    return failedFolder->empty() ? 0 : -1;
}

}  // namespace tovan
