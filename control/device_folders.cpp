#include "device_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "data_paths.h"
#include "helpers.h"
#include "text.h"

namespace tovan {

namespace {

bool IsPlainFileName(const std::u16string& name) {
    return !name.empty() && name != u"." && name != u".." &&
           name.find(u'/') == std::u16string::npos && name.find(u'\0') == std::u16string::npos;
}

std::string DeviceFolder(const char16_t* kind, const std::u16string& mac) {
    if (!IsPlainFileName(mac)) {
        return {};
    }
    return GetDataPathUtf8(std::u16string(u"Devices/") + kind + u"/" + mac);
}

// Empties the folder open as dirFd (and closes it). Every entry is reached relative to its
// folder's descriptor and opened without following links, so a link swapped in meanwhile can
// never lead outside the tree.
void EmptyFolder(int dirFd) {
    DIR* dir = fdopendir(dirFd);
    if (dir == nullptr) {
        close(dirFd);
        return;
    }
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        struct stat info {};
        if (fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // A read-only folder must become writable before its entries can go.
            fchmodat(dirFd, name, S_IRWXU, 0);
            const int child = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                EmptyFolder(child);
            }
            unlinkat(dirFd, name, AT_REMOVEDIR);
        } else {
            unlinkat(dirFd, name, 0);
        }
    }
    closedir(dir);
}

}  // namespace

std::u16string SnapshotFolder(const std::u16string& mac) {
    return IsPlainFileName(mac) ? u"Devices/" + mac + u"/Snapshots" : std::u16string();
}

std::string DownloadFolder(const std::u16string& mac) {
    return DeviceFolder(u"Download", mac);
}

std::string UploadFolder(const std::u16string& mac) {
    return DeviceFolder(u"Upload", mac);
}

void RemoveFolderTree(const std::string& path) {
    if (path.empty()) {
        return;
    }
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return;
    }
    if (S_ISLNK(info.st_mode)) {
        unlink(path.c_str());  // the link goes, never what it points to
        return;
    }
    if (!S_ISDIR(info.st_mode)) {
        return;
    }
    chmod(path.c_str(), S_IRWXU);
    const int dirFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd >= 0) {
        EmptyFolder(dirFd);
    }
    rmdir(path.c_str());
}

void RemoveDeviceFolders(const std::u16string& mac) {
    RemoveFolderTree(UploadFolder(mac));
    RemoveFolderTree(DownloadFolder(mac));
}

}  // namespace tovan
