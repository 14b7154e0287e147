// Where the console's files go: beside the program in a portable folder, in the user's XDG
// folders when installed.
#include "data_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace tovan {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh scratch tree under the system temp folder, with config/System already
// made inside the fake program folder; m_program is that folder as a plain string.
class DataPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps concurrent test processes apart, and remove_all first
        // clears anything a crashed earlier run left behind.
        m_root = fs::temp_directory_path() / ("tovan-paths-" + std::to_string(getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "program/config/System");
        m_program = (m_root / "program").string();
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Builds a layout for the fake program folder with a lookup that reads only the given map,
    // never the real environment, and names absent from the map read as unset (nullptr). The map
    // is stored in m_env because the lambda hands out c_str() pointers into it, and those stay
    // valid only until the next call replaces the map.
    DataLayout Layout(std::map<std::string, std::string> env) {
        m_env = std::move(env);
        return MakeDataLayout(m_program, [this](const char* name) -> const char* {
            const auto found = m_env.find(name);
            return found == m_env.end() ? nullptr : found->second.c_str();
        });
    }

    // Creating this marker file beside the program is what switches MakeDataLayout to per-user
    // mode in the tests below. Only its presence is tested here, not its content.
    void MarkInstalled() { std::ofstream(m_program + "/" + kPerUserDataMarker) << "\n"; }

    fs::path m_root;
    std::string m_program;
    std::map<std::string, std::string> m_env;
};

// Without the marker, a set HOME and XDG_DATA_HOME are ignored. Every relative name, including
// keys and resources, resolves to the program folder plus "/" plus the name unchanged.
TEST_F(DataPathsTest, PortableFolderKeepsEverythingBesideTheProgram) {
    const DataLayout layout = Layout({{"HOME", "/home/op"}, {"XDG_DATA_HOME", "/x/data"}});
    ASSERT_FALSE(layout.perUser);
    for (const char16_t* relative :
         {u"DB/Tovan.db", u"config/System/system.ini", u"config/System/keys.ini",
          u"Devices/Upload/0C11", u"log/tovan.log", u"Resources/UI/IconMenuHeader.png"}) {
        const std::u16string name(relative);
        // The u16 name is narrowed unit by unit, which holds only because these names are ASCII.
        EXPECT_EQ(ResolveDataPath(layout, name),
                  m_program + "/" + std::string(name.begin(), name.end()));
    }
}

// In per-user mode, databases and device folders go under the data home, system.ini under the
// config home and logs under the state home. The config/System/ and log/ prefixes are dropped
// there, while keys.ini, Resources and Tools stay beside the program.
TEST_F(DataPathsTest, InstalledFolderPutsEachFileInItsXdgFolder) {
    MarkInstalled();
    struct Case {
        std::map<std::string, std::string> env;
        const char16_t* relative;
        std::string expected;  // "@" stands for the program folder
    };
    const std::map<std::string, std::string> defaults{{"HOME", "/home/op"}};
    const std::map<std::string, std::string> own{{"HOME", "/home/op"},
                                                 {"XDG_DATA_HOME", "/d/"},
                                                 {"XDG_CONFIG_HOME", "/c"},
                                                 {"XDG_STATE_HOME", "/s"}};
    // Relative XDG values do not count, as the XDG rules say.
    const std::map<std::string, std::string> relative{
        {"HOME", "/home/op"}, {"XDG_DATA_HOME", "data"}, {"XDG_STATE_HOME", ""}};
    // With only HOME=/home/op, "DB/Tovan.db" falls back to HOME/.local/share plus the program's
    // folder name, keeping its DB/ prefix. With XDG_DATA_HOME "/d/", the trailing slash is not
    // doubled. A relative "data" and an empty XDG_STATE_HOME both fall back to the HOME defaults.
    const Case cases[] = {
        {defaults, u"DB/Tovan.db", "/home/op/.local/share/merlix-tovan/DB/Tovan.db"},
        {defaults, u"Devices/Download/AB",
         "/home/op/.local/share/merlix-tovan/Devices/Download/AB"},
        {defaults, u"config/System/system.ini", "/home/op/.config/merlix-tovan/system.ini"},
        {defaults, u"config/System/keys.ini", "@/config/System/keys.ini"},
        {defaults, u"log/tovan.log", "/home/op/.local/state/merlix-tovan/tovan.log"},
        {defaults, u"Resources/Rings/ring.wav", "@/Resources/Rings/ring.wav"},
        {defaults, u"Tools/curl", "@/Tools/curl"},
        {own, u"DB/Tovan.db", "/d/merlix-tovan/DB/Tovan.db"},
        {own, u"config/System/system.ini", "/c/merlix-tovan/system.ini"},
        {own, u"log/tovan.log.1", "/s/merlix-tovan/tovan.log.1"},
        {relative, u"DB/Tovan.db", "/home/op/.local/share/merlix-tovan/DB/Tovan.db"},
        {relative, u"log/tovan.log", "/home/op/.local/state/merlix-tovan/tovan.log"},
    };
    for (const Case& c : cases) {
        const DataLayout layout = Layout(c.env);
        ASSERT_TRUE(layout.perUser);
        std::string expected = c.expected;
        // Paths beginning with @ are relative to the program folder, which is known only at run
        // time because its name holds the process id.
        if (expected[0] == '@') {
            expected = m_program + expected.substr(1);
        }
        const std::u16string name(c.relative);
        // The streamed name tells which case failed.
        EXPECT_EQ(ResolveDataPath(layout, name), expected) << std::string(name.begin(), name.end());
    }
}

// keys.ini resolves to the shipped copy until the user's config folder holds its own. The same
// layout object gives a different answer once that file exists, so this choice is made by looking
// at the disk on each call, not when the layout is built.
TEST_F(DataPathsTest, UsersOwnKeysWinOverTheInstalledOnes) {
    MarkInstalled();
    const std::string config = (m_root / "config").string();
    const DataLayout layout = Layout({{"HOME", "/home/op"}, {"XDG_CONFIG_HOME", config}});
    EXPECT_EQ(ResolveDataPath(layout, u"config/System/keys.ini"),
              m_program + "/config/System/keys.ini");
    fs::create_directories(config + "/merlix-tovan");
    std::ofstream(config + "/merlix-tovan/keys.ini") << "[KEYS]\n";
    EXPECT_EQ(ResolveDataPath(layout, u"config/System/keys.ini"),
              config + "/merlix-tovan/keys.ini");
}

// MakeDataFolders returns 0 on success and -1 on failure, reporting the folder path and a reason
// through its out-parameters. A second call, when all folders already exist, must still return 0.
TEST_F(DataPathsTest, FoldersAreMadeOnceAndAFailureNamesTheFolder) {
    MarkInstalled();
    const std::string home = (m_root / "home").string();
    const DataLayout layout = Layout({{"HOME", home}});
    std::string failed;
    std::string reason;
    ASSERT_EQ(MakeDataFolders(layout, &failed, &reason), 0) << failed << ": " << reason;
    ASSERT_EQ(MakeDataFolders(layout, &failed, &reason), 0);
    for (const char* folder :
         {"/.local/share/merlix-tovan/DB", "/.local/share/merlix-tovan/Devices/Upload",
          "/.local/share/merlix-tovan/Devices/Download", "/.config/merlix-tovan",
          "/.local/state/merlix-tovan"}) {
        EXPECT_TRUE(fs::is_directory(home + folder)) << folder;
    }
    // The config folder is made owner-only (0700). The mask strips the file-type bits from st_mode
    // before comparing.
    struct stat info {};
    ASSERT_EQ(stat((home + "/.config/merlix-tovan").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A file where the data folder should be: the other folders are still made.
    const std::string blocked = (m_root / "blocked").string();
    // A plain file stands where the data home should be, so no folder can be made beneath it.
    std::ofstream(blocked) << "x";
    const DataLayout broken = Layout({{"HOME", home}, {"XDG_DATA_HOME", blocked}});
    failed.clear();
    ASSERT_EQ(MakeDataFolders(broken, &failed, &reason), -1);
    // failed names the deepest folder that could not be made, the full DB path, not the blocking
    // file itself.
    EXPECT_EQ(failed, blocked + "/merlix-tovan/DB");
    EXPECT_FALSE(reason.empty());
}

// In portable mode nothing is created, not even the HOME folder named in the environment.
TEST_F(DataPathsTest, PortableFolderMakesNoFolders) {
    const DataLayout layout = Layout({{"HOME", (m_root / "home").string()}});
    std::string failed;
    std::string reason;
    EXPECT_EQ(MakeDataFolders(layout, &failed, &reason), 0);
    EXPECT_FALSE(fs::exists(m_root / "home"));
}

}  // namespace
}  // namespace tovan
