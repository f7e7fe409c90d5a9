// Child programs: the command-line split, the program look-up, and start
// and kill of real children (small scripts written into a temporary
// directory).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/entry.h"
#include "platform/toolkit.h"

namespace ondavi::test {

namespace fs = std::filesystem;

namespace {

// ---- SplitCommandLine --------------------------------------------------------------

struct SplitCase {
    // The raw command line. The C++ literals in the cases double each backslash, so a\\\"b in the
    // source is the text a\"b.
    const char* line;
    // The expected arguments in order. An empty list means no argument at all, while a list
    // holding "" means one empty argument.
    std::vector<std::string> args;
};

class SplitCommandLine : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, FollowsTheWindowsRules) {
    EXPECT_EQ(toolkit::SplitCommandLine(GetParam().line), GetParam().args) << "line: " << GetParam().line;
}

// Backslashes matter only in front of a quote: each pair gives one backslash, and an odd one left
// over makes the quote literal. Three and a quote thus give one backslash and a literal quote,
// while two and a quote give one backslash and a quote that opens or closes a group. A doubled
// quote inside a group adds a literal quote and leaves the group open, which is why c is still a
// separate argument after "a""b".
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLine,
    ::testing::Values(
        SplitCase{"", {}}, SplitCase{"   \t ", {}},
        SplitCase{"-soundvolume 80 Rambo_First_Blood_Part_II.sid",
                  {"-soundvolume", "80", "Rambo_First_Blood_Part_II.sid"}},
        SplitCase{"-fullscreen -autostart rambo2.d64", {"-fullscreen", "-autostart", "rambo2.d64"}},
        SplitCase{"  a \t b  ", {"a", "b"}},
        SplitCase{"\"a b\" c", {"a b", "c"}},
        SplitCase{"x\"a b\"y", {"xa by"}},           // quotes group inside a word
        SplitCase{"\"\"", {""}},                      // an empty quoted argument
        SplitCase{"a \"\" b", {"a", "", "b"}},
        SplitCase{"\"unterminated group", {"unterminated group"}},
        SplitCase{"a\\b c\\\\d", {"a\\b", "c\\\\d"}},  // backslashes not before a quote are literal
        SplitCase{"a\\\"b", {"a\"b"}},                // 1 backslash + quote: literal quote
        SplitCase{"a\\\\\"b c\"", {"a\\b c"}},        // 2 backslashes + quote: one backslash, quote groups
        SplitCase{"a\\\\\\\"b", {"a\\\"b"}},          // 3 backslashes + quote: backslash, literal quote
        SplitCase{"\"a\"\"b\" c", {"a\"b", "c"}},     // "" inside a group: literal quote
        SplitCase{"\"a\\\\\" b", {"a\\", "b"}},       // group ends after an escaped backslash
        SplitCase{"'single quotes' stay", {"'single", "quotes'", "stay"}},
        SplitCase{"$HOME `id` ;|&", {"$HOME", "`id`", ";|&"}}));  // no shell: taken as they are

// ---- fixture: a temporary directory with scripts ---------------------------------------

class Programs : public ::testing::Test {
protected:
    // The current directory and PATH belong to the whole process and many tests change them, so
    // both are saved here and put back in TearDown.
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/ondavi-programs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        saved_ = fs::current_path();
        const char* path = getenv("PATH");
        savedPath_ = path ? path : "";
    }
    // The process steps out of the temporary directory before deleting it. The error_code form
    // keeps a failed removal from throwing.
    void TearDown() override {
        fs::current_path(saved_);
        setenv("PATH", savedPath_.c_str(), 1);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // A script that writes $0, its arguments (one a line), its working
    // directory, its session id and what its three standard streams are
    // to `record`, then runs `tail` (shell text).
    std::string WriteRecorder(const std::string& name, const std::string& record, const std::string& tail = "") {
        // The stream links are read before the braces, because inside them standard output already
        // points at the record. The record is written under a .tmp name and then renamed, so once
        // AwaitRecord sees the file it is complete. The session id is the sixth field of the stat
        // line; cutting at spaces works only while the script's name has no space in it.
        const std::string path = dir_ + "/" + name;
        std::ofstream out(path);
        out << "#!/bin/sh\n"
            << "in=$(readlink /proc/$$/fd/0)\n"
            << "out=$(readlink /proc/$$/fd/1)\n"
            << "err=$(readlink /proc/$$/fd/2)\n"
            << "{\n"
            << "  echo \"0=$0\"\n"
            << "  for a in \"$@\"; do echo \"arg=$a\"; done\n"
            << "  echo \"cwd=$(pwd)\"\n"
            << "  echo \"sid=$(cut -d' ' -f6 /proc/$$/stat)\"\n"
            << "  echo \"pid=$$\"\n"
            << "  echo \"in=$in\"\n"
            << "  echo \"out=$out\"\n"
            << "  echo \"err=$err\"\n"
            << "} > '" << record << ".tmp'\n"
            << "mv '" << record << ".tmp' '" << record << "'\n"
            << tail << "\n";
        // Closed before anyone runs it: the text must be flushed, and Linux refuses to execute a
        // file that is still open for writing.
        out.close();
        chmod(path.c_str(), 0755);
        return path;
    }

    // The name may hold a subdirectory, which must exist already. The mode is set with chmod so
    // that the umask cannot change it.
    void WriteFile(const std::string& name, mode_t mode) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n";
        chmod(path.c_str(), mode);
    }

    // Waits (up to 10 s) for the record file and reads it into lines.
    static std::vector<std::string> AwaitRecord(const std::string& record) {
        // 1000 rounds of 10 ms. After a timeout the open fails and the result is empty, so Field
        // gives "<missing>" and the test fails instead of hanging.
        for (int i = 0; i < 1000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Searching backwards from position 0 can match only at the start of the line, so key "in"
    // finds "in=/dev/null" and returns "/dev/null". The first match wins, and arguments cannot be
    // mistaken for fields because their lines begin with "arg=".
    static std::string Field(const std::vector<std::string>& lines, const std::string& key) {
        for (const std::string& line : lines)
            if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
        return "<missing>";
    }

    // Drops the four characters of "arg=", so "arg=80" gives "80" and an empty argument comes back
    // as "". A timed-out record also gives an empty list, so a test expecting no arguments needs
    // another field to check.
    static std::vector<std::string> Args(const std::vector<std::string>& lines) {
        std::vector<std::string> args;
        for (const std::string& line : lines)
            if (line.rfind("arg=", 0) == 0) args.push_back(line.substr(4));
        return args;
    }

    // Absolute and without a slash at the end; the tests append "/name" and compare the resulting
    // paths as text.
    std::string dir_;
    fs::path saved_;
    std::string savedPath_;
};

// ---- ResolveProgram -----------------------------------------------------------------------

TEST_F(Programs, BareNameIsFoundInTheGivenDirectoryOrTheCurrentOneBeforePath) {
    fs::create_directory(dir_ + "/path");
    WriteFile("path/tool", 0755);
    // PATH holds just this one directory, so a program of the same name on the machine cannot
    // change the result.
    setenv("PATH", (dir_ + "/path").c_str(), 1);
    EXPECT_EQ(toolkit::ResolveProgram("tool", dir_), dir_ + "/path/tool");
    WriteFile("tool", 0755);
    EXPECT_EQ(toolkit::ResolveProgram("tool", dir_), dir_ + "/tool");
    fs::current_path(dir_);
    // An empty directory argument stands for the current one, and the result is then relative,
    // with "./" in front.
    EXPECT_EQ(toolkit::ResolveProgram("tool", ""), "./tool");
    fs::current_path(saved_);
    EXPECT_EQ(toolkit::ResolveProgram("tool", ""), dir_ + "/path/tool");
}

TEST_F(Programs, PathIsSearchedInOrder) {
    const std::string first = dir_ + "/first", second = dir_ + "/second";
    fs::create_directory(first);
    fs::create_directory(second);
    WriteFile("second/prog", 0755);
    // The double colon puts an empty entry between the two, which must not stop the search before
    // it reaches the second. The directory argument does not exist, so a hit can come only from
    // PATH.
    setenv("PATH", (first + "::" + second).c_str(), 1);
    EXPECT_EQ(toolkit::ResolveProgram("prog", "/nonexistent"), second + "/prog");
    WriteFile("first/prog", 0755);
    EXPECT_EQ(toolkit::ResolveProgram("prog", "/nonexistent"), first + "/prog");
}

TEST_F(Programs, ExeNameFoundNowhereIsTriedWithoutTheEnding) {
    WriteFile("vsid", 0755);
    // The full name is looked for first; only when that finds nothing is the ending dropped, in
    // either case of letters. Once a real vsid.exe exists below, it wins over vsid.
    EXPECT_EQ(toolkit::ResolveProgram("vsid.exe", dir_), dir_ + "/vsid");
    EXPECT_EQ(toolkit::ResolveProgram("vsid.EXE", dir_), dir_ + "/vsid");
    WriteFile("vsid.exe", 0755);
    EXPECT_EQ(toolkit::ResolveProgram("vsid.exe", dir_), dir_ + "/vsid.exe");
    EXPECT_EQ(toolkit::ResolveProgram("x64.exe", dir_), "");
}

TEST_F(Programs, OnlyRegularExecutableFilesCount) {
    WriteFile("plain", 0644);
    fs::create_directory(dir_ + "/folder");
    // A directory with execute bits would pass a check of permissions alone, so the file type has
    // to count as well.
    chmod((dir_ + "/folder").c_str(), 0755);
    EXPECT_EQ(toolkit::ResolveProgram("plain", dir_), "");
    EXPECT_EQ(toolkit::ResolveProgram("folder", dir_), "");
    EXPECT_EQ(toolkit::ResolveProgram("", dir_), "");
    // A non-executable file shadows nothing: the PATH one is found.
    fs::create_directory(dir_ + "/path");
    WriteFile("path/plain", 0755);
    setenv("PATH", (dir_ + "/path").c_str(), 1);
    EXPECT_EQ(toolkit::ResolveProgram("plain", dir_), dir_ + "/path/plain");
}

// A name with a slash is joined to the directory, unless it is absolute, when the directory plays
// no part. Dropping the .exe ending works for such names too.
TEST_F(Programs, NameWithASlashIsTakenAsGivenRelativeToTheDirectory) {
    fs::create_directory(dir_ + "/bin");
    WriteFile("bin/tool", 0755);
    EXPECT_EQ(toolkit::ResolveProgram("bin/tool", dir_), dir_ + "/bin/tool");
    EXPECT_EQ(toolkit::ResolveProgram(dir_ + "/bin/tool", "/nonexistent"), dir_ + "/bin/tool");
    EXPECT_EQ(toolkit::ResolveProgram("bin/tool.exe", dir_), dir_ + "/bin/tool");
    fs::create_directory(dir_ + "/path");
    WriteFile("path/other", 0755);
    setenv("PATH", (dir_ + "/path").c_str(), 1);
    EXPECT_EQ(toolkit::ResolveProgram("./other", dir_), "") << "a path is never looked up on PATH";
}

// Empty and relative PATH entries would mean wherever this process happens
// to be; they are skipped.
TEST_F(Programs, RelativeAndEmptyPathEntriesAreSkipped) {
    fs::create_directory(dir_ + "/sub");
    WriteFile("sub/tool", 0755);
    WriteFile("here", 0755);
    // From here the relative entries really do lead to the files: "sub" reaches tool and an empty
    // entry would reach here. An empty answer therefore shows that the entry was skipped and not
    // just that nothing was there.
    fs::current_path(dir_);
    for (const char* path : {"sub", "./sub", ":sub:", "", "sub/"}) {
        setenv("PATH", path, 1);
        EXPECT_EQ(toolkit::ResolveProgram("tool", "/nonexistent"), "") << "PATH=" << path;
        EXPECT_EQ(toolkit::ResolveProgram("here", "/nonexistent"), "") << "PATH=" << path;
    }
    // A skipped relative entry does not end the search; the absolute one after it still counts.
    setenv("PATH", ("sub:" + dir_ + "/sub").c_str(), 1);
    EXPECT_EQ(toolkit::ResolveProgram("tool", "/nonexistent"), dir_ + "/sub/tool");
}

TEST_F(Programs, FailureListsTheNamesTriedAndTheFilesPassedOver) {
    fs::create_directory(dir_ + "/x64.exe");
    WriteFile("x64", 0644);
    fs::create_directory(dir_ + "/path");
    WriteFile("path/x64", 0600);
    // Each of these obstacles is to be reported in its own words, and the relative PATH entry is
    // to leave no trace in the report.
    setenv("PATH", (dir_ + "/path:relative").c_str(), 1);
    toolkit::ProgramFailure failure;
    EXPECT_EQ(toolkit::ResolveProgram("x64.exe", dir_, &failure), "");
    EXPECT_EQ(failure.reason, toolkit::ProgramFailure::Reason::NotFound);
    EXPECT_EQ(failure.tried, (std::vector<std::string>{"x64.exe", "x64"}));
    EXPECT_EQ(failure.where, dir_ + " or PATH");
    // The order is that of the search: the directory with the full name, then the directory and
    // PATH with the short one. There is no entry for path/x64.exe because no such file exists.
    EXPECT_EQ(failure.passedOver,
              (std::vector<std::string>{dir_ + "/x64.exe is a directory", dir_ + "/x64 is not executable",
                                        dir_ + "/path/x64 is not executable"}));

    fs::current_path(dir_);
    // The same failure object is used again, so the empty passedOver below also shows that a new
    // look-up clears the old entries. The empty directory is reported as ".".
    EXPECT_EQ(platform::StartSystemProgram("vsid.exe", "", "", 6, &failure), 0u);
    EXPECT_EQ(failure.reason, toolkit::ProgramFailure::Reason::NotFound);
    EXPECT_EQ(failure.tried, (std::vector<std::string>{"vsid.exe", "vsid"}));
    EXPECT_EQ(failure.where, ". or PATH");
    EXPECT_TRUE(failure.passedOver.empty());

    // A FIFO of the name is no program either.
    ASSERT_EQ(mkfifo((dir_ + "/pipe").c_str(), 0755), 0);
    EXPECT_EQ(toolkit::ResolveProgram("pipe", dir_, &failure), "");
    EXPECT_EQ(failure.passedOver, (std::vector<std::string>{dir_ + "/pipe is not a regular file"}));
    // Only one name, since there is no .exe ending to drop.
    EXPECT_EQ(failure.tried, (std::vector<std::string>{"pipe"}));
}

// ---- StartProgram / KillProgram -------------------------------------------------------------

TEST_F(Programs, HiddenStartKeepsTheProcessIdInItsOwnSessionWithQuietStreams) {
    const std::string record = dir_ + "/record";
    WriteRecorder("player", record);
    const uintptr_t handle =
        platform::StartSystemProgram("player.exe", "-soundvolume 80 \"two words\" a\\\"b", dir_.c_str(), 6);
    ASSERT_GT(handle, 1u);
    const auto lines = AwaitRecord(record);
    int status = 0;
    // waitpid works only for a direct child, so success proves that the handle is a process id of
    // ours. It also reaps the child, which the tests expecting no children at all rely on.
    ASSERT_EQ(waitpid(static_cast<pid_t>(handle), &status, 0), static_cast<pid_t>(handle)) << "the handle is the pid";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(Field(lines, "0"), dir_ + "/player");
    EXPECT_EQ(Args(lines), (std::vector<std::string>{"-soundvolume", "80", "two words", "a\"b"}));
    EXPECT_EQ(Field(lines, "cwd"), dir_);
    EXPECT_EQ(Field(lines, "pid"), std::to_string(handle));
    // A process whose session id equals its own process id is the leader of that session.
    EXPECT_EQ(Field(lines, "sid"), std::to_string(handle)) << "leads a session of its own";
    EXPECT_EQ(Field(lines, "in"), "/dev/null");
    EXPECT_EQ(Field(lines, "out"), "/dev/null");
    EXPECT_EQ(Field(lines, "err"), "/dev/null");
}

TEST_F(Programs, EmptyDirectoryMeansTheCurrentOne) {
    const std::string record = dir_ + "/record";
    WriteRecorder("player", record);
    fs::current_path(dir_);
    const uintptr_t handle = platform::StartSystemProgram("player", "", "", 6);
    ASSERT_GT(handle, 1u);
    const auto lines = AwaitRecord(record);
    waitpid(static_cast<pid_t>(handle), nullptr, 0);
    // This check also catches a missing record, for which the argument check below would pass.
    EXPECT_EQ(Field(lines, "cwd"), dir_);
    EXPECT_TRUE(Args(lines).empty());
}

TEST_F(Programs, NormalStartIsDetachedAndLeavesNoChild) {
    const std::string record = dir_ + "/record";
    WriteRecorder("emu", record);
    const uintptr_t result = platform::StartSystemProgram("emu.exe", "-autostart rambo2.d64", dir_.c_str(), 0);
    // Only compared with 0: the detached program is no child of this process, so the value is not
    // used for waiting.
    EXPECT_NE(result, 0u);
    const auto lines = AwaitRecord(record);
    EXPECT_EQ(Args(lines), (std::vector<std::string>{"-autostart", "rambo2.d64"}));
    EXPECT_EQ(Field(lines, "sid"), Field(lines, "pid")) << "detached from this process's session";
    // Without this the comparison above would also hold for a missing record, where both fields
    // read "<missing>".
    EXPECT_NE(Field(lines, "pid"), "<missing>");
    // Neither the program nor the intermediate process is our child.
    errno = 0;
    // ECHILD for any child means this process has none, neither running nor waiting to be reaped.
    // Every test that starts or forks a child must therefore reap it, or this check fails when
    // both run in one process.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(Programs, MissingProgramGivesZero) {
    for (int flags : {0, 6}) {
        EXPECT_EQ(platform::StartSystemProgram("x64.exe", "-autostart rambo2.d64", dir_.c_str(), flags), 0u) << flags;
        // A null program name is answered like a missing program.
        EXPECT_EQ(platform::StartSystemProgram(nullptr, "", "", flags), 0u) << flags;
    }
    WriteFile("plain", 0644);
    // A file that exists but is not executable counts as missing too.
    EXPECT_EQ(platform::StartSystemProgram("plain", "", dir_.c_str(), 6), 0u);
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(Programs, KillEndsTheChildWithSigkillAtOnce) {
    const std::string record = dir_ + "/record";
    // exec replaces the shell with sleep under the same process id, so the kill hits sleep itself
    // and leaves no orphan behind.
    WriteRecorder("player", record, "exec sleep 60");
    const uintptr_t handle = platform::StartSystemProgram("player", "", dir_.c_str(), 6);
    ASSERT_GT(handle, 1u);
    // Waits until the script is really running, so that the signal ends the program and not a
    // start still under way.
    AwaitRecord(record);
    platform::KillSystemProgram(handle);
    int status = 0;
    // The kill leaves the ended child unreaped, so its status can still be read here.
    ASSERT_EQ(waitpid(static_cast<pid_t>(handle), &status, 0), static_cast<pid_t>(handle));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST_F(Programs, KillIgnoresHandlesItDidNotHandOut) {
    // A child of ours that StartProgram did not start must survive.
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        pause();
        // _exit skips the exit handlers and buffered output that the forked copy shares with the
        // test program.
        _exit(0);
    }
    // Passed on to kill(2), these values would do harm: 0 means the caller's own process group,
    // all bits set becomes -1 and means every process it may signal, and 1 is the init process.
    // The fourth is a real child, but not one that was handed out as a handle.
    for (uintptr_t handle : {uintptr_t{0}, uintptr_t{1}, static_cast<uintptr_t>(other), ~uintptr_t{0}})
        platform::KillSystemProgram(handle);
    // Gives a wrongly sent signal time to take effect before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // With WNOHANG, 0 means that the child exists and has not ended.
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "still running";
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

TEST_F(Programs, ProgramsGetNoShell) {
    const std::string record = dir_ + "/record";
    WriteRecorder("player", record);
    // The text is only split at spaces, so $(touch pwned2) becomes two words. A shell would have
    // run both commands in dir_, the child's working directory, which is where the files are
    // looked for.
    const uintptr_t handle = platform::StartSystemProgram("player", "; touch pwned $(touch pwned2)", dir_.c_str(), 6);
    ASSERT_GT(handle, 1u);
    const auto lines = AwaitRecord(record);
    waitpid(static_cast<pid_t>(handle), nullptr, 0);
    EXPECT_EQ(Args(lines), (std::vector<std::string>{";", "touch", "pwned", "$(touch", "pwned2)"}));
    EXPECT_FALSE(fs::exists(dir_ + "/pwned"));
    EXPECT_FALSE(fs::exists(dir_ + "/pwned2"));
}

TEST_F(Programs, DefaultEntryPointsAreTheSystemStarters) {
    const std::string record = dir_ + "/record";
    WriteRecorder("player", record, "exec sleep 60");
    // Drops whatever another test in the same process may have put into the table.
    platform::ResetEntryPoints();
    const uintptr_t handle = toolkit::StartProgram("player", "x", dir_.c_str(), toolkit::kProgramHiddenKeep);
    ASSERT_GT(handle, 1u);
    AwaitRecord(record);
    toolkit::KillProgram(handle);
    int status = 0;
    // A handle that can be waited for shows that the toolkit call reached the real starter.
    ASSERT_EQ(waitpid(static_cast<pid_t>(handle), &status, 0), static_cast<pid_t>(handle));
    EXPECT_TRUE(WIFSIGNALED(status));
}

// Found, but the system cannot run it: the start answers 0 and says why,
// for a kept and for a detached start alike, and leaves no child behind.
struct CannotRunCase {
    // Used as the end of the test's name as well, so it may hold only letters and digits.
    const char* name;
    const char* content;
    // The errno value the failure must carry.
    int error;
};

// GoogleTest finds this by the argument's type and prints the case by name; otherwise it would
// show the raw bytes of the struct.
void PrintTo(const CannotRunCase& c, std::ostream* os) { *os << c.name; }

// Programs is a plain fixture, so the parameter comes in through the interface class and the
// temporary directory is kept.
class ProgramsCannotRun : public Programs, public ::testing::WithParamInterface<CannotRunCase> {};

TEST_P(ProgramsCannotRun, IsReportedWithTheSystemsReason) {
    const std::string path = dir_ + "/x64.exe";
    std::ofstream(path) << GetParam().content;
    // The look-up must succeed, so that the failure comes from running the file. The loop then
    // asks for the same errno from both kinds of start, even though a detached program is not the
    // caller's child.
    chmod(path.c_str(), 0755);
    for (int flags : {0, 6}) {
        toolkit::ProgramFailure failure;
        EXPECT_EQ(platform::StartSystemProgram("x64.exe", "-autostart rambo2.d64", dir_.c_str(), flags, &failure),
                  0u)
            << flags;
        EXPECT_EQ(failure.reason, toolkit::ProgramFailure::Reason::CannotRun) << flags;
        EXPECT_EQ(failure.path, path) << flags;
        EXPECT_EQ(failure.error, GetParam().error) << flags << ": " << std::strerror(failure.error);
        // Once a file is found, failing to run it does not lead to a second try under the name
        // without .exe.
        EXPECT_EQ(failure.tried, std::vector<std::string>{"x64.exe"});
    }
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// The first literal is split after \x7f because a hex escape takes in every hex digit that
// follows, and the E of ELF is one. In the second case the script itself exists; ENOENT is about
// the interpreter named in its first line.
INSTANTIATE_TEST_SUITE_P(Cases, ProgramsCannotRun,
                         ::testing::Values(CannotRunCase{"NotAnExecutableFormat", "\x7f" "ELF garbage\n", ENOEXEC},
                                           CannotRunCase{"MissingInterpreter", "#!/nonexistent/sh\n", ENOENT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Programs, StartedProgramLeavesNoFailure) {
    WriteRecorder("emu", dir_ + "/record");
    toolkit::ProgramFailure failure;
    // Set to a failure beforehand, so that None afterwards proves that a successful start resets
    // it.
    failure.reason = toolkit::ProgramFailure::Reason::NotFound;
    EXPECT_NE(platform::StartSystemProgram("emu", "", dir_.c_str(), 0, &failure), 0u);
    EXPECT_EQ(failure.reason, toolkit::ProgramFailure::Reason::None);
    // Lets the detached script finish its record before TearDown deletes the directory under it.
    AwaitRecord(dir_ + "/record");
}

}  // namespace

}  // namespace ondavi::test
