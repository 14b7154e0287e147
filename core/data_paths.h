// Where each file of the console lives. A portable program folder keeps everything beside the
// program, as the relative names say ("DB/Tovan.db", "config/System/system.ini"). An installed
// one (read-only, or marked by the package) keeps each user's writable files in the XDG
// folders: the database and device folders under the data folder, the settings and an own
// keys file under the config folder, the log under the state folder. Every writable path is
// asked of GetDataPath; read-only resources stay GetAppPath.
// The layout is decided once and never changes: safe from any thread.
#pragma once

#include <functional>
#include <string>

namespace tovan {

// The file an installed program folder carries so that even a user who may write to it (root)
// keeps data apart from the package's files.
inline constexpr const char* kPerUserDataMarker = "per-user-data";

struct DataLayout {
    std::string programDir;
    bool perUser = false;
    std::string dataDir;    // <data home>/merlix-tovan
    std::string configDir;  // <config home>/merlix-tovan
    std::string stateDir;   // <state home>/merlix-tovan
};

using EnvironmentReader = std::function<const char*(const char*)>;

// The layout for a program folder: per-user when the folder carries the marker or this user may
// not write to it. XDG_*_HOME count only when absolute, as the XDG rules say; otherwise the
// defaults under home.
DataLayout MakeDataLayout(const std::string& programDir, const EnvironmentReader& environment);

// The running program's layout, decided at the first call.
const DataLayout& ProgramDataLayout();

// Where the file named by its portable relative path lives in the layout.
std::string ResolveDataPath(const DataLayout& layout, const std::u16string& relative);

// The same for the running program.
std::string GetDataPathUtf8(const std::u16string& relative);
std::u16string GetDataPath(const std::u16string& relative);

// Makes the per-user folders (nothing in a portable folder): 0, or -1 with the first folder
// that could not be made and the system's reason (failedFolder given empty).
int MakeDataFolders(const DataLayout& layout, std::string* failedFolder, std::string* reason);

}  // namespace tovan
