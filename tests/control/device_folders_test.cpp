/*
 * Checks where device folders live and how they are removed. Each device's folders resolve by MAC
 * under Download and Upload inside the Devices folder beside the program, and removing a device
 * deletes just its own trees. The fixture rebuilds that folder for each test, together with a
 * temporary folder outside it. Fill adds read-only nested content and a link to the outside
 * folder, so removal must get past read-only folders and delete links without following them. A
 * MAC that is not one plain path part resolves to "" and removes nothing.
 */
#include "device_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "helpers.h"
#include "text.h"

namespace tovan {
namespace {

namespace fs = std::filesystem;

// Device folders beside the test program, as beside the console.
class DeviceFolders : public ::testing::Test {
protected:
    // The root is wiped and rebuilt before each test so that leftovers from an earlier run cannot
    // satisfy or spoil a check.
    void SetUp() override {
        m_root = GetAppPathUtf8(u"Devices");
        fs::remove_all(m_root);
        fs::create_directories(m_root + "/Download");
        fs::create_directories(m_root + "/Upload");
        // mkdtemp rewrites the Xs in place, so the name must sit in a writable array. keep.txt is
        // the file whose survival shows that no link was followed.
        char outside[] = "/tmp/tovan-outside-XXXXXX";
        ASSERT_NE(mkdtemp(outside), nullptr);
        m_outside = outside;
        std::ofstream(m_outside + "/keep.txt") << "keep";
    }
    void TearDown() override {
        fs::remove_all(m_root);
        fs::remove_all(m_outside);
    }
    // A device folder with nested, read-only content and a link leading outside.
    void Fill(const std::string& folder) {
        fs::create_directories(folder + "/a/b");
        std::ofstream(folder + "/a/b/file.bin") << "x";
        std::ofstream(folder + "/top.txt") << "x";
        // With the file at 0444 and a/b at 0555, file.bin's entry cannot be unlinked until a/b is
        // made writable, so the removal code has to deal with modes.
        chmod((folder + "/a/b/file.bin").c_str(), 0444);
        chmod((folder + "/a/b").c_str(), 0555);
        fs::create_directory_symlink(m_outside, folder + "/link-out");
    }
    std::string m_root;
    std::string m_outside;
};

TEST_F(DeviceFolders, DeletingADeviceRemovesOnlyItsOwnFolders) {
    EXPECT_EQ(DownloadFolder(u"0C1105AABB01"), m_root + "/Download/0C1105AABB01");
    EXPECT_EQ(UploadFolder(u"0C1105AABB01"), m_root + "/Upload/0C1105AABB01");
    for (const char* kind : {"/Download/", "/Upload/"}) {
        Fill(m_root + kind + "0C1105AABB01");
        Fill(m_root + kind + "0C1105AABB02");
    }
    // Removing device 01 must leave device 02, including its read-only file, and the outside file
    // untouched.
    RemoveDeviceFolders(u"0C1105AABB01");
    EXPECT_FALSE(fs::exists(m_root + "/Download/0C1105AABB01"));
    EXPECT_FALSE(fs::exists(m_root + "/Upload/0C1105AABB01"));
    EXPECT_TRUE(fs::exists(m_root + "/Download/0C1105AABB02/a/b/file.bin"));
    EXPECT_TRUE(fs::exists(m_root + "/Upload/0C1105AABB02/top.txt"));
    EXPECT_TRUE(fs::exists(m_outside + "/keep.txt"));  // the link was removed, not followed
}

TEST_F(DeviceFolders, AMacThatIsNoPlainNameReachesNoPath) {
    Fill(m_root + "/Download/x");
    // Each value is empty, a dot name, a path with a separator, or absolute. Each must give "",
    // and removing it must touch nothing, which the surviving x and Upload folders show.
    for (const char16_t* mac : {u"", u".", u"..", u"../Upload", u"x/..", u"/tmp"}) {
        EXPECT_EQ(DownloadFolder(mac), "") << ToUtf8(mac);
        EXPECT_EQ(UploadFolder(mac), "") << ToUtf8(mac);
        RemoveDeviceFolders(mac);
    }
    EXPECT_TRUE(fs::exists(m_root + "/Download/x/top.txt"));
    EXPECT_TRUE(fs::exists(m_root + "/Upload"));
}

TEST_F(DeviceFolders, AFolderThatIsALinkGoesAsALink) {
    fs::create_directory_symlink(m_outside, m_root + "/Upload/0C1105AABB03");
    RemoveDeviceFolders(u"0C1105AABB03");
    // symlink_status is used because a plain exists call would follow the link to the outside
    // folder, which still exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_root + "/Upload/0C1105AABB03")));
    EXPECT_TRUE(fs::exists(m_outside + "/keep.txt"));
    // Removing a device that has no folders, or removing the tree at "", must neither fail nor
    // reach the Devices folder.
    RemoveDeviceFolders(u"0C1105AABB99");  // never had folders: nothing happens
    RemoveFolderTree("");
    EXPECT_TRUE(fs::exists(m_root + "/Download"));
}

}  // namespace
}  // namespace tovan
