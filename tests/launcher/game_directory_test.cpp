// Where the programs are started: the current directory, or the user's data
// directory when only that one holds the game files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/game_directory.h"

namespace ondavi::test {
namespace {

namespace fs = std::filesystem;
using launcher::GameDirectory;
using launcher::UserDataDirectory;

// Checks the choice of directory in two layers. UserDataDirectory works on the two strings it is
// given, so its rules are tested with literals, while GameDirectory takes no arguments and is
// driven through the environment, the current directory and real files. For the latter the fixture
// builds a fresh tree with cwd and data/ondavi under one temporary root and puts the process back
// afterwards. An empty answer from GameDirectory means that the current directory stays.
TEST(UserDataDirectory, FollowsTheXdgRules) {
    EXPECT_EQ(UserDataDirectory("/data", "/home/u"), "/data/ondavi");
    EXPECT_EQ(UserDataDirectory("/data/", "/home/u"), "/data/ondavi");
    EXPECT_EQ(UserDataDirectory("/", "/home/u"), "/ondavi");
    EXPECT_EQ(UserDataDirectory(nullptr, "/home/u"), "/home/u/.local/share/ondavi");
    EXPECT_EQ(UserDataDirectory("", "/home/u"), "/home/u/.local/share/ondavi");
    EXPECT_EQ(UserDataDirectory("relative/data", "/home/u"), "/home/u/.local/share/ondavi") << "a relative value is ignored";
    EXPECT_EQ(UserDataDirectory(nullptr, "/home/u/"), "/home/u/.local/share/ondavi");
    EXPECT_EQ(UserDataDirectory(nullptr, nullptr), "");
    EXPECT_EQ(UserDataDirectory(nullptr, ""), "");
    // HOME has to be absolute as well; with neither value usable the answer is empty, not a path
    // relative to the current directory.
    EXPECT_EQ(UserDataDirectory("relative", "relative-home"), "");
}

class GameDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the Xs, so this has to be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/ondavi-gamedir-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/cwd");
        fs::create_directories(root_ + "/data/ondavi");
        saved_ = fs::current_path();
        fs::current_path(root_ + "/cwd");
        for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
            const char* value = getenv(name);
            // The value is copied because setenv may invalidate getenv's pointer, and the flag
            // keeps an unset variable apart from an empty one.
            savedEnv_.push_back({name, value ? value : "", value != nullptr});
        }
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        setenv("HOME", (root_ + "/home").c_str(), 1);
    }
    void TearDown() override {
        fs::current_path(saved_);
        for (const auto& [name, value, set] : savedEnv_) {
            if (set)
                setenv(name.c_str(), value.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::error_code ignored;
        // Gives back the access that the unreadable-directory test takes away; without it an
        // ordinary user could not empty the directory. The error code absorbs the failure when a
        // test has replaced data with a file.
        fs::permissions(root_ + "/data/ondavi", fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }
    void Touch(const std::string& relative) { std::ofstream(root_ + "/" + relative) << "x"; }
    std::string data() const { return root_ + "/data/ondavi"; }

    std::string root_;
    fs::path saved_;
    struct Saved {
        std::string name, value;
        bool set;
    };
    std::vector<Saved> savedEnv_;
};

TEST_F(GameDirectoryTest, CurrentDirectoryWithAGameFileIsKept) {
    Touch("data/ondavi/rambo2.d64");
    Touch("data/ondavi/Rambo_First_Blood_Part_II.sid");
    // The data directory holds both files, so an empty answer shows that either file alone in the
    // current directory takes precedence.
    for (const char* name : {"rambo2.d64", "Rambo_First_Blood_Part_II.sid"}) {
        Touch(std::string("cwd/") + name);
        EXPECT_EQ(GameDirectory(), "") << name;
        fs::remove(root_ + "/cwd/" + name);
    }
}

TEST_F(GameDirectoryTest, DataDirectoryHoldingAGameFileIsUsed) {
    EXPECT_EQ(GameDirectory(), "");
    Touch("data/ondavi/Rambo_First_Blood_Part_II.sid");
    EXPECT_EQ(GameDirectory(), data());
    Touch("data/ondavi/rambo2.d64");
    EXPECT_EQ(GameDirectory(), data());
    fs::remove(data() + "/Rambo_First_Blood_Part_II.sid");
    EXPECT_EQ(GameDirectory(), data());
}

TEST_F(GameDirectoryTest, DefaultsToTheHomesLocalShare) {
    unsetenv("XDG_DATA_HOME");
    fs::create_directories(root_ + "/home/.local/share/ondavi");
    Touch("home/.local/share/ondavi/rambo2.d64");
    EXPECT_EQ(GameDirectory(), root_ + "/home/.local/share/ondavi");
    // A relative value counts as unset, so the look-up falls back to HOME.
    setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_EQ(GameDirectory(), root_ + "/home/.local/share/ondavi");
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(GameDirectory(), "");
}

// What is not a game file in a usable directory is passed over: the current
// directory stays.
TEST_F(GameDirectoryTest, BadDataDirectoriesArePassedOver) {
    // Game files that are directories, and a link to nothing.
    fs::create_directory(data() + "/rambo2.d64");
    // The link exists but its target does not, so the check has to follow links.
    fs::create_symlink(root_ + "/missing", data() + "/Rambo_First_Blood_Part_II.sid");
    EXPECT_EQ(GameDirectory(), "");
    // The data directory is a file.
    fs::remove_all(root_ + "/data/ondavi");
    Touch("data/ondavi");
    EXPECT_EQ(GameDirectory(), "");
    // XDG_DATA_HOME is a file.
    fs::remove_all(root_ + "/data");
    Touch("data");
    EXPECT_EQ(GameDirectory(), "");
}

TEST_F(GameDirectoryTest, LinkedGameFilesCount) {
    Touch("disk.d64");
    fs::create_symlink(root_ + "/disk.d64", data() + "/rambo2.d64");
    EXPECT_EQ(GameDirectory(), data());
}

// Permissions do not bind root, so as root the look-up runs in a child that
// has become an ordinary user.
TEST_F(GameDirectoryTest, UnreadableDataDirectoryIsPassedOver) {
    Touch("data/ondavi/rambo2.d64");
    // mkdtemp makes the root for its owner alone. The child's user needs search permission on the
    // directories above, so that only the mode of data/ondavi decides the result.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(root_ + "/data", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(root_ + "/cwd", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(data(), fs::perms::none);
    if (geteuid() != 0) {
        EXPECT_EQ(GameDirectory(), "");
        return;
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uid_t nobody = 65534;
        // The group goes first: after setuid the process no longer has the right to change it.
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
        // _exit ends the child without running the exit handlers or flushing the buffers copied
        // from the parent.
        _exit(GameDirectory().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the unreadable directory was chosen; 2: no ordinary user";
}

}  // namespace
}  // namespace ondavi::test
