// The main window's layout setting: ViewCount in config/System/system.ini, section GENERAL.
#pragma once

namespace tovan {

// The decimal number at the start of the stored text; 0 when missing or empty.
int ReadViewCount();
// 0, or -1 when the file could not be written.
int WriteViewCount(int count);

}  // namespace tovan
