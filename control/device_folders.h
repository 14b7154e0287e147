// Each device's own folders, Devices/Download/<MAC> and Devices/Upload/<MAC>, removed with
// everything in them when the device is deleted. Stateless; any thread.
#pragma once

#include <string>

namespace tovan {

// The MAC names a folder only when it is a plain file name: not empty, no '/', not "." or "..".
// For any other MAC the path is empty, so nothing outside the device's own folder is touched.
std::string DownloadFolder(const std::u16string& mac);
std::string UploadFolder(const std::u16string& mac);

// Devices/<MAC>/Snapshots, relative to the data folder: the call history's pictures of the
// device. Empty for a MAC that is not a plain file name.
std::u16string SnapshotFolder(const std::u16string& mac);

// Removes the folder and everything below it, read-only entries included. Symbolic links are
// removed as links and never followed. Failures leave what could not be removed; nothing is
// reported. An empty path does nothing.
void RemoveFolderTree(const std::string& path);

// Both folders of a device: upload first, then download.
void RemoveDeviceFolders(const std::u16string& mac);

}  // namespace tovan
