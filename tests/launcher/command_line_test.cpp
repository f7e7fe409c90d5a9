// --help and --version; every other argument is ignored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/command_line.h"

namespace ondavi::test {
namespace {

// Checks which text CommandLineAnswer picks for an argument list, with nullptr for no answer.
// Answer puts the program name in front, so tests list only what follows it. Its array is gone on
// return, so the result must not point into it.
const char* Answer(std::vector<const char*> args) {
    args.insert(args.begin(), "ondavi");
    return launcher::CommandLineAnswer(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, HelpAndVersionAnswer) {
    EXPECT_STREQ(Answer({"--version"}), "ondavi 0.9\n");
    EXPECT_STREQ(Answer({"--help"}), launcher::kUsageText);
    EXPECT_STREQ(Answer({"extra", "--help"}), launcher::kUsageText);
    EXPECT_STREQ(Answer({"--version", "--help"}), launcher::kVersionText) << "the first one counts";
    EXPECT_STREQ(Answer({"--help", "--version"}), launcher::kUsageText);
}

TEST(CommandLine, EveryOtherArgumentIsIgnored) {
    EXPECT_EQ(Answer({}), nullptr);
    // Only the exact spelling matches: other case, an added suffix or a missing dash gives no
    // answer.
    for (const char* arg : {"-h", "-v", "--HELP", "--help=x", "--versions", "help", "", "-", "--"})
        EXPECT_EQ(Answer({arg}), nullptr) << arg;
    EXPECT_EQ(launcher::CommandLineAnswer(0, nullptr), nullptr);
    // The null entry is skipped and does not end the scan, so the argument after it still counts.
    const char* withNull[] = {"ondavi", nullptr, "--version"};
    EXPECT_STREQ(launcher::CommandLineAnswer(3, withNull), launcher::kVersionText);
}

TEST(CommandLine, UsageTellsTheKeysAndWhereTheGameFilesGo) {
    const std::string usage = launcher::kUsageText;
    for (const char* part : {"Usage: ondavi", "keypad 1", "Escape", "Rambo_First_Blood_Part_II.sid", "rambo2.d64",
                             "~/.local/share/ondavi", "x64sc", "--version"})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    for (size_t start = 0, end; start < usage.size(); start = end + 1) {
        end = usage.find('\n', start);
        // Stops the loop as well: npos + 1 wraps to 0, which would start again at the first line.
        ASSERT_NE(end, std::string::npos) << "ends with a newline";
        EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
    }
}

}  // namespace
}  // namespace ondavi::test
