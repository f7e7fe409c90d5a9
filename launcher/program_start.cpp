/*
 * Starts a program under the first of several names that works, and otherwise explains the failure
 * in one line on stderr. StartOrSay collects a failure record for each name, and CannotStartLine
 * merges these records into a single message.
 */
#include "launcher/program_start.h"

#include <cstdio>
#include <cstring>

namespace ondavi::launcher {

namespace {

using Reason = toolkit::ProgramFailure::Reason;

std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// Keeps the message on one line even when a path contains a line break. The cast stops bytes from
// 0x80 up, as in UTF-8 names, from counting as negative and being replaced.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

}  // namespace

std::string CannotStartLine(const std::vector<toolkit::ProgramFailure>& attempts) {
    std::vector<std::string> tried, passedOver;
    const toolkit::ProgramFailure* ranAndFailed = nullptr;
    std::string where;
    for (const toolkit::ProgramFailure& attempt : attempts) {
        tried.insert(tried.end(), attempt.tried.begin(), attempt.tried.end());
        passedOver.insert(passedOver.end(), attempt.passedOver.begin(), attempt.passedOver.end());
        // A program that was found but could not be run explains more than "not found", so the
        // first such attempt supplies the reason.
        if (attempt.reason == Reason::CannotRun && !ranAndFailed) ranAndFailed = &attempt;
        if (where.empty()) where = attempt.where;
    }
    const std::string name = tried.empty() ? std::string("the program") : tried.front();
    std::string reason;
    if (ranAndFailed)
        reason = ranAndFailed->path + ": " + std::strerror(ranAndFailed->error);
    else
        reason = where.empty() ? std::string("not found") : "not found in " + where;
    // With a, b and c tried in X and none found, the line reads "ondavi: cannot start a: not found
    // in X (also tried b, c)".
    std::string line = "ondavi: cannot start " + name + ": " + reason;
    if (tried.size() > 1) line += " (also tried " + Joined({tried.begin() + 1, tried.end()}) + ")";
    if (!passedOver.empty()) line += "; " + Joined(passedOver);
    return OneLine(line);
}

// Returns the program's handle, or 0 once all names have failed. Failures before a successful name
// are dropped silently.
uintptr_t StartOrSay(const std::vector<const char*>& names, const char* parameters, const std::string& directory,
                     int flags) {
    std::vector<toolkit::ProgramFailure> attempts;
    for (const char* name : names) {
        toolkit::ProgramFailure failure;
        const uintptr_t started = toolkit::StartProgram(name, parameters, directory.c_str(), flags, &failure);
        if (started) return started;
        // Makes sure the message can name the program even if the toolkit listed no attempts.
        if (failure.tried.empty()) failure.tried = {name};
        attempts.push_back(failure);
    }
    std::fprintf(stderr, "%s\n", CannotStartLine(attempts).c_str());
    std::fflush(stderr);
    return 0;
}

}  // namespace ondavi::launcher
