// A user's first database: made from the deployed schema where none is yet, so an installed
// console starts with an empty device list. Runs on the window thread during start-up.
#pragma once

#include <string>

namespace tovan {

// 0 when the file exists or was made (whole or not at all), -1 with SQLite's reason otherwise.
int CreateDatabaseFromSchema(const std::string& path, std::string* reason);

}  // namespace tovan
