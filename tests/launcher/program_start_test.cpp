// The one line on standard error when no name of a program starts.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "launcher/program_start.h"

namespace ondavi::test {
namespace {

using Failure = toolkit::ProgramFailure;
using Reason = toolkit::ProgramFailure::Reason;

// Checks the text launcher::CannotStartLine builds from a list of failed start attempts. Two small
// builders make the failures, one for names that were not found and one for a file that was found
// but did not run. Each table row pairs a list of attempts with the line expected for it, and one
// parameterised test compares the two as whole strings, so order, commas and brackets count too.
Failure NotFound(std::vector<std::string> tried, std::string where, std::vector<std::string> passedOver = {}) {
    Failure f;
    f.reason = Reason::NotFound;
    f.tried = std::move(tried);
    f.where = std::move(where);
    f.passedOver = std::move(passedOver);
    return f;
}

// Takes one name, since a failure of this kind concerns one file; error is an errno value, whose
// message ends up in the line.
Failure CannotRun(const std::string& name, const std::string& path, int error) {
    Failure f;
    f.reason = Reason::CannotRun;
    f.tried = {name};
    f.path = path;
    f.error = error;
    return f;
}

struct LineCase {
    const char* name;
    std::vector<Failure> attempts;
    std::string line;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside LineCase;
// failures then show the case name.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// Shares its name with the function under test, so the test body has to call that one as
// launcher::CannotStartLine.
class CannotStartLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CannotStartLine, NamesTheProgramWhyAndWhere) {
    EXPECT_EQ(launcher::CannotStartLine(GetParam().attempts), GetParam().line);
}

// The first name of the first attempt heads the line, and the remaining names follow in order in
// the brackets. A file that cannot run supplies the reason wherever it stands: in
// TheCurrentNameCannotRun it comes second, yet its path and error replace "not found". Case names
// become test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, CannotStartLine,
    ::testing::Values(
        LineCase{"MusicPlayerNowhere",
                 {NotFound({"vsid.exe", "vsid"}, ". or PATH")},
                 "ondavi: cannot start vsid.exe: not found in . or PATH (also tried vsid)"},
        LineCase{"EmulatorNowhere",
                 {NotFound({"x64.exe", "x64"}, ". or PATH"), NotFound({"x64sc"}, ". or PATH")},
                 "ondavi: cannot start x64.exe: not found in . or PATH (also tried x64, x64sc)"},
        LineCase{"InTheDataDirectory",
                 {NotFound({"x64.exe", "x64"}, "/home/u/.local/share/ondavi or PATH"),
                  NotFound({"x64sc"}, "/home/u/.local/share/ondavi or PATH")},
                 "ondavi: cannot start x64.exe: not found in /home/u/.local/share/ondavi or PATH (also tried x64, "
                 "x64sc)"},
        LineCase{"FilesPassedOver",
                 {NotFound({"x64.exe", "x64"}, ". or PATH", {"./x64.exe is a directory"}),
                  NotFound({"x64sc"}, ". or PATH", {"/usr/bin/x64sc is not executable"})},
                 "ondavi: cannot start x64.exe: not found in . or PATH (also tried x64, x64sc); ./x64.exe is a "
                 "directory, /usr/bin/x64sc is not executable"},
        LineCase{"FoundButCannotRun",
                 {CannotRun("x64.exe", "./x64.exe", ENOEXEC), NotFound({"x64sc"}, ". or PATH")},
                 "ondavi: cannot start x64.exe: ./x64.exe: Exec format error (also tried x64sc)"},
        LineCase{"TheCurrentNameCannotRun",
                 {NotFound({"x64.exe", "x64"}, ". or PATH"), CannotRun("x64sc", "/usr/bin/x64sc", EACCES)},
                 "ondavi: cannot start x64.exe: /usr/bin/x64sc: Permission denied (also tried x64, x64sc)"},
        LineCase{"ControlCharactersStayOnOneLine",
                 {NotFound({"vsid.exe", "vsid"}, "/tmp/a\nb\tc or PATH")},
                 "ondavi: cannot start vsid.exe: not found in /tmp/a?b?c or PATH (also tried vsid)"},
        LineCase{"NothingKnown", {Failure{}}, "ondavi: cannot start the program: not found"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ondavi::test
