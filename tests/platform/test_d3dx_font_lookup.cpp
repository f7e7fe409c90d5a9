// The font lookup made ready in the background: asking for it (more than
// once, also from several threads) and then choosing a face gives the face
// a lookup without it gives.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/d3dx_font.h"

namespace {

D3DXFONT_DESCA DefaultFont() {
    D3DXFONT_DESCA desc{};
    desc.Height = 16;
    desc.Weight = 600;
    desc.CharSet = 1;
    desc.OutputPrecision = 4;
    return desc;
}

// The face file a fresh process chooses without any preparation.
std::string ChosenInAChild() {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        platform::d3dx::FaceChoice choice;
        if (platform::d3dx::ChooseFace(DefaultFont(), &choice))
            (void)!write(fds[1], choice.file.data(), choice.file.size());
        _exit(0);
    }
    close(fds[1]);
    std::string file;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) file.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return file;
}

TEST(FontLookupInTheBackground, GivesTheSameFaceAsALookupWithoutIt) {
    const std::string expected = ChosenInAChild();
    if (expected.empty()) GTEST_SKIP() << "no font face on this system";
    std::vector<std::thread> askers;
    for (int i = 0; i < 4; ++i) askers.emplace_back([] { platform::d3dx::PrepareFontLookup(); });
    platform::d3dx::PrepareFontLookup();
    platform::d3dx::FaceChoice choice;
    ASSERT_TRUE(platform::d3dx::ChooseFace(DefaultFont(), &choice));
    EXPECT_EQ(choice.file, expected);
    for (std::thread& asker : askers) asker.join();
    platform::d3dx::PrepareFontLookup();
    ASSERT_TRUE(platform::d3dx::ChooseFace(DefaultFont(), &choice));
    EXPECT_EQ(choice.file, expected);
}

}  // namespace
