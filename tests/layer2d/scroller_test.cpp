// The bitmap-font scroller: motion, restarts, the flat pass's cuts and the
// wave pass's columns, as the draws it queues.
#include <cmath>
#include <cstring>
#include <string>

#include "assets/assets.h"
#include "layer2d/layer2d.h"
#include "tests/support/bare_engine.h"

namespace ondavi::test {
namespace {

// Drives DrawScroller call by call and checks the sprite draws it queues, without rendering them.
// The fixture puts one font sprite into the sprite list and into font slot 0. A test then stores a
// text, creates a scroller, which takes over the text's length and the font handle, and gives it a
// wave and a speed; that order matters, because CreateScroller switches the wave off and sets the
// speed to 1. A step moves the text before it draws, so tests set offset one step ahead: offset 1
// at speed 1 draws at the left edge.
class ScrollerTest : public BareEngineTest {
protected:
    void SetUp() override {
        BareEngineTest::SetUp();
        SpriteRecord& s = Engine().spriteList->emplace_back();
        // 20 x 3 cells of 16 pixels, one for each code from 32 to 91.
        s.width = 320;
        s.height = 48;
        s.centre = D3DXVECTOR3(160, 24, 0);
        s.scale = {1.0f, 1.0f};
        s.srcBlend = 5;
        s.destBlend = 6;
        font = HandleOf(s);
        (*Engine().ScrollFonts)[0].sprite = font;
    }
    Scroller& scroller(int slot = 0) { return (*Engine().Scrollers)[slot]; }
    std::vector<SpriteDraw>& queue() { return *Engine().spriteDrawQueue; }
    // One DrawScroller call; the draws it queued.
    std::vector<SpriteDraw> Step(int slot = 0) {
        // Cleared here so that the result holds the draws of this call only; it is returned as a
        // copy, which stays valid through later steps.
        queue().clear();
        DrawScroller(slot);
        return queue();
    }
    // The glyph cell's left and top of character code c.
    static std::pair<int, int> Cell(int c) {
        // 'A' is 65 - 32 = 33: row 1, column 13, so its cell starts at (208, 16).
        const int n = c - 32;
        return {(n % 20) * 16, (n / 20) * 16};
    }
    // How many of one pass's columns are not where the sine of their own
    // position puts them (and, in mode 1, not scaled by their own shift);
    // the first such column is described in `first`.
    int OffTheWave(const std::vector<SpriteDraw>& draws, int slot, std::string* first) {
        const Scroller& s = scroller(slot);
        int off = 0;
        for (const SpriteDraw& d : draws) {
            // Uses the phase as it stands after the step, since the scroller advances it before
            // drawing; check a pass before taking the next one. A full wave is 720 pixels:
            // position plus phase 180 is a quarter turn and gives the full amplitude. The results
            // are compared exactly, so the float arithmetic has to keep this form.
            const float dy =
                std::sin((d.x + s.wavePhase) * 3.1415927f / 360.0f) * static_cast<float>(s.waveAmplitude);
            const float y = static_cast<float>(static_cast<int>(std::lrintf(static_cast<float>(s.top) + dy)));
            if (d.y == y && (s.waveMode != 1 || d.scaleY == dy / 100.0f)) continue;
            if (off++ == 0)
                *first = "column " + std::to_string(d.x) + " phase " + std::to_string(s.wavePhase) + ": y " +
                         std::to_string(d.y) + " against " + std::to_string(y);
        }
        return off;
    }
    Handle font = 0;
};

TEST_F(ScrollerTest, CreateScrollerFillsTheRecord) {
    Engine().viewWidth = 1000;
    SetScrollText(3, "ABC");
    scroller(2).waveMode = 7;  // the wave fields keep their values
    scroller(2).waveOn = 1;
    // The arguments are scroller, text and font slot, top, left and right: the width is 1010 - 10
    // = 1000, while the offset starts at the right edge's 1010.
    EXPECT_EQ(CreateScroller(2, 3, 0, 440, 10, 1010), 0);
    const Scroller& s = scroller(2);
    EXPECT_EQ(s.textSlot, 3);
    EXPECT_EQ(s.fontSprite, font);
    EXPECT_EQ(s.left, 10);
    EXPECT_EQ(s.top, 440);
    EXPECT_EQ(s.width, 1000);
    EXPECT_EQ(s.speed, 1);
    EXPECT_EQ(s.charIndex, 1);
    EXPECT_EQ(s.textLength, 4);  // with the appended space
    EXPECT_EQ(s.offset, 1010);
    EXPECT_EQ(s.waveOn, 0);
    EXPECT_EQ(s.waveMode, 7);
    EXPECT_EQ(Engine().scrollerStopColumn, 1000);
    EXPECT_EQ((*Engine().ScrollTexts)[3], "ABC ");
}

TEST_F(ScrollerTest, LaunchersScrollerRestartsEvery2700CallsAt994) {
    const std::string text = assets::ScrollText();
    ASSERT_EQ(text.size(), 443u);
    SetScrollText(0, text.c_str());
    CreateScroller(0, 0, 0, 440, 0, 1010);
    SetScrollerWave(0, 3, 0, 30, 10.0f);
    SetScrollerSpeed(0, 3);
    ASSERT_EQ(scroller().textLength, 444);

    std::vector<int> restarts;
    int previous = scroller().charIndex;
    for (int call = 1; call <= 8105; ++call) {
        const std::vector<SpriteDraw> draws = Step();
        // The index stays 1 while the first character crosses the band, so only the change back to
        // 1 counts as a restart.
        if (scroller().charIndex == 1 && previous != 1) {
            restarts.push_back(call);
            EXPECT_EQ(scroller().offset, 994);
            // The restart sets the phase back to 0 and the same call adds the step of 10.
            EXPECT_EQ(scroller().wavePhase, 10.0f);
            ASSERT_FALSE(draws.empty());
            EXPECT_EQ(draws.front().x, 994.0f);
            // Columns 994 up to the stop column 1000 and the one past it.
            EXPECT_EQ(draws.back().x, 1001.0f);
            EXPECT_EQ(draws.size(), 8u);
        }
        previous = scroller().charIndex;
    }
    // The first round starts at 1010 and takes (1010 + 444 * 16) / 3 = 2704.7, so 2705 calls.
    // Later ones start at 994, one cell inside the right edge: 8098 / 3 = 2699.3, so 2700 calls.
    EXPECT_EQ(restarts, (std::vector<int>{2705, 5405, 8105}));
}

TEST_F(ScrollerTest, FlatPassCutsGlyphsAtBothEdges) {
    SetScrollText(0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    CreateScroller(0, 0, 0, 50, 100, 300);  // band 100..299
    scroller().offset = -4;
    const std::vector<SpriteDraw> draws = Step();  // offset -5: x = 95
    ASSERT_EQ(draws.size(), 13u);                  // t = 95 + 16 (k - 1) up to 287; 303 stops the pass
    const auto [ax, ay] = Cell('A');
    EXPECT_EQ(draws[0].x, 100.0f);  // starts exactly at the left edge
    EXPECT_EQ(draws[0].y, 50.0f);
    EXPECT_EQ(draws[0].sourceRect.left, ax + 5);
    EXPECT_EQ(draws[0].sourceRect.right, ax + 16);
    EXPECT_EQ(draws[0].sourceRect.top, ay);
    EXPECT_EQ(draws[0].sourceRect.bottom, ay + 16);
    for (size_t k = 1; k < 12; ++k) {
        EXPECT_EQ(draws[k].x, 95.0f + 16 * k);
        EXPECT_EQ(draws[k].sourceRect.right - draws[k].sourceRect.left, 16);
        EXPECT_EQ(draws[k].sourceRect.left, Cell('A' + static_cast<int>(k)).first);
    }
    // M starts at 287 and would reach 302; only 13 of its 16 columns fit.
    const SpriteDraw& last = draws[12];
    EXPECT_EQ(last.x, 287.0f);
    EXPECT_EQ(last.x + (last.sourceRect.right - last.sourceRect.left) - 1, 299.0f);  // ends at left + width - 1
    EXPECT_EQ(last.sourceRect.left, Cell('M').first);
    for (const SpriteDraw& d : draws) {
        EXPECT_EQ(d.alpha, 255);
        EXPECT_EQ(d.sprite, font);
    }
}

TEST_F(ScrollerTest, BandNarrowerThanACellIsCutAtTheRightOnly) {
    SetScrollText(0, "AB");
    CreateScroller(0, 0, 0, 0, 100, 110);
    scroller().offset = -4;
    const std::vector<SpriteDraw> draws = Step();  // x = 95
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].x, 95.0f);
    EXPECT_EQ(draws[0].sourceRect.left, Cell('A').first);
    // The glyph spans 95..110 and the band ends at 109, so one column goes at the right; the five
    // columns left of 100 stay.
    EXPECT_EQ(draws[0].sourceRect.right - draws[0].sourceRect.left, 15);
}

TEST_F(ScrollerTest, LowerCaseUsesTheCapitalGlyphs) {
    auto run = [&](const char* text) {
        SetScrollText(0, text);
        CreateScroller(0, 0, 0, 10, 0, 200);
        scroller().offset = 1;
        std::vector<RECT> rects;
        for (const SpriteDraw& d : Step()) rects.push_back(d.sourceRect);
        return rects;
    };
    const std::vector<RECT> lower = run("hello, world");
    const std::vector<RECT> upper = run("HELLO, WORLD");
    ASSERT_EQ(lower.size(), upper.size());
    ASSERT_FALSE(lower.empty());
    // RECT is four LONGs without padding, so comparing bytes compares the edges.
    for (size_t i = 0; i < lower.size(); ++i) EXPECT_EQ(std::memcmp(&lower[i], &upper[i], sizeof(RECT)), 0) << i;
}

TEST_F(ScrollerTest, CharactersWithoutACellDrawNothingAndKeepTheirPlace) {
    // '_' and '{' lie above '[', the last code with a cell, and 1 lies below the space.
    SetScrollText(0, "A_\x01{B");
    CreateScroller(0, 0, 0, 0, 0, 500);
    scroller().offset = 1;  // x = 0
    const std::vector<SpriteDraw> draws = Step();
    ASSERT_EQ(draws.size(), 3u);  // A, B and the appended space
    EXPECT_EQ(draws[0].x, 0.0f);
    // B is the fifth character; the three without a cell still take 16 pixels each, so it stands
    // at 4 * 16 = 64.
    EXPECT_EQ(draws[1].x, 64.0f);
    EXPECT_EQ(draws[1].sourceRect.left, Cell('B').first);
    EXPECT_EQ(draws[2].sourceRect.left, Cell(' ').first);
    EXPECT_EQ(draws[2].sourceRect.top, 0);
    // '[' is the last cell of the picture.
    SetScrollText(0, "[");
    CreateScroller(0, 0, 0, 0, 0, 500);
    scroller().offset = 1;
    const std::vector<SpriteDraw> bracket = Step();
    ASSERT_EQ(bracket.size(), 2u);
    EXPECT_EQ(bracket[0].sourceRect.left, 304);
    EXPECT_EQ(bracket[0].sourceRect.top, 32);
}

TEST_F(ScrollerTest, AmplitudeChoosesTheWavePass) {
    SetScrollText(0, "ABC");
    CreateScroller(0, 0, 0, 100, 0, 200);
    // Amplitude 0 selects the flat pass, which draws whole cells and leaves the phase alone. The
    // -5 further down shows that a negative amplitude selects the wave pass, with draws one pixel
    // wide.
    SetScrollerWave(0, 0, 0, 0, 10.0f);
    EXPECT_EQ(scroller().waveOn, 0);
    scroller().offset = 1;
    const std::vector<SpriteDraw> flat = Step();
    ASSERT_FALSE(flat.empty());
    EXPECT_EQ(flat[0].sourceRect.right - flat[0].sourceRect.left, 16);
    EXPECT_EQ(scroller().wavePhase, 0.0f);

    SetScrollerWave(0, 0, 0, -5, 10.0f);
    EXPECT_EQ(scroller().waveOn, 1);
    scroller().offset = 1;
    const std::vector<SpriteDraw> wave = Step();
    ASSERT_FALSE(wave.empty());
    EXPECT_EQ(wave[0].sourceRect.right - wave[0].sourceRect.left, 1);
    EXPECT_EQ(scroller().wavePhase, 10.0f);
}

TEST_F(ScrollerTest, WavePassQueuesOneColumnPerPixelUpToTheStopColumn) {
    Engine().viewWidth = 1000;
    SetScrollText(0, std::string(200, 'W').c_str());
    CreateScroller(0, 0, 0, 440, 0, 1010);
    SetScrollerWave(0, 3, 0, 30, 10.0f);
    SetScrollerSpeed(0, 3);
    scroller().offset = 103;
    const std::vector<SpriteDraw> draws = Step();  // x = 100, phase 10
    ASSERT_EQ(draws.size(), 902u);                 // columns 100 .. 1001
    const auto [wx, wy] = Cell('W');
    for (size_t i = 0; i < draws.size(); ++i) {
        const SpriteDraw& d = draws[i];
        const int xc = 100 + static_cast<int>(i);
        ASSERT_EQ(d.x, static_cast<float>(xc));
        // Glyphs follow each other without gaps, so the source column repeats every 16 pixels from
        // the text's start at 100.
        EXPECT_EQ(d.sourceRect.left, wx + (xc - 100) % 16);
        EXPECT_EQ(d.sourceRect.right - d.sourceRect.left, 1);
        EXPECT_EQ(d.sourceRect.top, wy);
        EXPECT_EQ(d.sourceRect.bottom - d.sourceRect.top, 16);
        const double dy = std::sin((xc + 10.0) * 3.14159265358979 / 360.0) * 30.0;
        // Half a pixel for the rounding to a whole row, the rest for float against double.
        EXPECT_LE(std::abs(d.y - (440.0 + dy)), 0.5 + 1e-4) << xc;
    }
    // Crests and troughs of the wave, and its zero crossing.
    EXPECT_EQ(draws[170 - 100].y, 470.0f);
    // 530 + 10 = 540 is three quarters of the 720 pixel wave, so the sine is -1 and the row 440 -
    // 30; 170 + 10 = 180 is the crest and 350 + 10 = 360 the crossing.
    EXPECT_EQ(draws[530 - 100].y, 410.0f);
    EXPECT_EQ(draws[350 - 100].y, 440.0f);
}

// Each column's row (and in mode 1 its scale) is the sine of its own
// position, exactly, pass after pass, however the positions move from one
// pass to the next: the scene's values through two restarts, a phase step
// that is not a whole number, a negative one with the text held still, the
// per-column scale, a phase that grows past 2^22, columns more than 2^22 to
// the left, and two scrollers of different amplitudes taking turns.
TEST_F(ScrollerTest, EveryColumnFollowsTheSineOfItsOwnPositionPassAfterPass) {
    Engine().viewWidth = 1000;
    SetScrollText(0, std::string(60, 'W').c_str());
    SetScrollText(1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    struct Case {
        const char* name;
        int left, right, mode, amplitude;
        float phaseStep;
        int speed, passes;
        // 4194295 is 2^22 - 9, so a phase step of 1 reaches 2^22 on the ninth of the twenty
        // passes.
        float startPhase;
    } const cases[] = {
        {"the scene's scroller", 0, 1010, 0, 30, 10.0f, 3, 700, 0.0f},
        {"a quarter-pixel phase step", 0, 1010, 0, 30, 0.25f, 3, 200, 0.0f},
        {"a negative phase step, held still", 0, 1010, 0, 45, -7.0f, 0, 100, 0.0f},
        {"each column scaled", 0, 1010, 1, 30, 10.0f, 3, 100, 0.0f},
        {"a phase growing past 2^22", 0, 1010, 0, 30, 1.0f, 3, 20, 4194295.0f},
        {"columns more than 2^22 to the left", -4195000, 1000, 0, 30, 10.0f, 50, 20, 0.0f},
    };
    // The far left case starts at -4195000 + 1000 and moves 50 per pass, so it goes beyond -2^22
    // on the seventh pass.
    for (const Case& c : cases) {
        CreateScroller(0, 0, 0, 440, c.left, c.right);
        SetScrollerWave(0, 0, c.mode, c.amplitude, c.phaseStep);
        SetScrollerSpeed(0, c.speed);
        // Has to follow SetScrollerWave, which sets the phase back to 0.
        scroller().wavePhase = c.startPhase;
        int off = 0;
        std::string first;
        for (int pass = 0; pass < c.passes; ++pass) {
            const std::vector<SpriteDraw> draws = Step();
            ASSERT_FALSE(draws.empty()) << c.name << " pass " << pass;
            off += OffTheWave(draws, 0, &first);
        }
        EXPECT_EQ(off, 0) << c.name << ", first " << first;
    }

    CreateScroller(0, 0, 0, 440, 0, 1010);
    SetScrollerWave(0, 0, 0, 30, 10.0f);
    SetScrollerSpeed(0, 3);
    CreateScroller(1, 1, 0, 100, 0, 1010);
    // Amplitude, phase step and speed all differ from slot 0, so a value carried over from one
    // scroller's pass into the other's would put columns off the wave.
    SetScrollerWave(1, 0, 0, -12, 3.0f);
    SetScrollerSpeed(1, 2);
    int off = 0;
    std::string first;
    for (int pass = 0; pass < 200; ++pass)
        for (int slot : {0, 1}) off += OffTheWave(Step(slot), slot, &first);
    EXPECT_EQ(off, 0) << "two scrollers, first " << first;
}

TEST_F(ScrollerTest, WavePassCutsNothingAtTheLeft) {
    SetScrollText(0, "ABCDEFGH");
    CreateScroller(0, 0, 0, 0, 50, 500);
    SetScrollerWave(0, 0, 0, 10, 0.0f);
    // The step to -10 puts the text ten pixels left of the band's edge at 50. The flat pass would
    // cut the glyph there; the wave pass draws from A's first column.
    scroller().offset = -9;
    const std::vector<SpriteDraw> draws = Step();  // x = 40
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(draws[0].x, 40.0f);
    EXPECT_EQ(draws[0].sourceRect.left, Cell('A').first);
}

TEST_F(ScrollerTest, VisibleTextIsAtMostLeftPlusWidthDiv16PlusOneCharacters) {
    Engine().viewWidth = 1000;
    SetScrollText(0, std::string(50, 'A').c_str());
    CreateScroller(0, 0, 0, 0, 0, 100);  // (0 + 100) div 16 + 1 = 7 characters
    SetScrollerWave(0, 0, 0, 10, 1.0f);
    scroller().offset = 1;
    // Seven cells of 16 columns end at 111, past the band's 100 but far before the stop column, so
    // it is the character limit that ends the pass.
    EXPECT_EQ(Step().size(), 7u * 16u);
}

TEST_F(ScrollerTest, WaveModeOneScalesEveryColumnModeTwoScalesAtTheEnd) {
    // The stop column follows the view width: 40 gives columns 0 to 41, although the band goes on
    // to 200.
    Engine().viewWidth = 40;
    SetScrollText(0, "ABCDEFGH");
    CreateScroller(0, 0, 0, 100, 0, 200);
    SetScrollerWave(0, 0, 1, 30, 90.0f);
    scroller().offset = 1;
    const std::vector<SpriteDraw> one = Step();
    ASSERT_EQ(one.size(), 42u);  // columns 0 .. 41
    for (const SpriteDraw& d : one) {
        EXPECT_EQ(d.scaleX, 1.0f);
        // Each column carries the scale its own shift set: dy / 100.
        EXPECT_LE(std::abs(d.scaleY * 100.0f - (d.y - 100.0f)), 0.5f + 1e-3f);
    }

    // A handle is the address of its record. The scale is put back to 1 so that mode 2 starts from
    // a known value, whatever the mode 1 pass left there.
    SpriteRecord& sprite = *reinterpret_cast<SpriteRecord*>(font);
    sprite.scale = {1.0f, 1.0f};
    SetScrollerWave(0, 0, 2, 30, 90.0f);
    scroller().offset = 1;
    const std::vector<SpriteDraw> two = Step();
    ASSERT_EQ(two.size(), 42u);
    // The draws keep the scale the sprite had during the pass; the 2.0 checked below is in the
    // record only once the columns are queued.
    for (const SpriteDraw& d : two) EXPECT_EQ(d.scaleY, 1.0f);
    EXPECT_EQ(sprite.scale.x, 1.0f);
    EXPECT_EQ(sprite.scale.y, 2.0f);
}

TEST_F(ScrollerTest, NegativeSpeedScrollsAsThePositiveOne) {
    auto run = [&](int speed) {
        SetScrollText(0, "THE QUICK BROWN FOX");
        CreateScroller(0, 0, 0, 440, 0, 300);
        SetScrollerWave(0, 0, 0, 20, 5.0f);
        SetScrollerSpeed(0, speed);
        std::vector<std::pair<float, float>> positions;
        for (int i = 0; i < 200; ++i)
            for (const SpriteDraw& d : Step()) positions.emplace_back(d.x, d.y);
        return positions;
    };
    const auto forwards = run(3);
    EXPECT_EQ(scroller().speed, 3);
    const auto backwards = run(-3);
    // The sign is gone after the run: -3 was set and 3 is read back.
    EXPECT_EQ(scroller().speed, 3);
    EXPECT_FALSE(forwards.empty());
    EXPECT_EQ(forwards, backwards);
}

TEST_F(ScrollerTest, SpeedZeroHoldsTheTextWhileTheWaveTravels) {
    Engine().viewWidth = 1000;
    SetScrollText(0, "HOLD STILL");
    CreateScroller(0, 0, 0, 440, 0, 600);
    SetScrollerWave(0, 0, 0, 30, 10.0f);
    SetScrollerSpeed(0, 0);
    scroller().offset = 100;
    const std::vector<SpriteDraw> first = Step();
    const std::vector<SpriteDraw> second = Step();
    EXPECT_EQ(scroller().offset, 100);
    ASSERT_EQ(first.size(), second.size());
    int moved = 0;
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].x, second[i].x);
        moved += first[i].y != second[i].y;
    }
    EXPECT_GT(moved, 0);
    // The wave moved 10 pixels to the left: the second pass at xc is the
    // first pass at xc + 10.
    for (size_t i = 0; i + 10 < first.size(); ++i) EXPECT_EQ(second[i].y, first[i + 10].y) << i;
}

TEST_F(ScrollerTest, SpeedAboveSixteenEmptiesTheBandUntilTheRestart) {
    SetScrollText(0, std::string(443, 'X').c_str());
    CreateScroller(0, 0, 0, 0, 0, 1010);
    SetScrollerSpeed(0, 20);
    std::vector<size_t> counts;
    // Each call moves the text 20 to the left but passes at most one character of 16 pixels, so
    // once the text reaches the edge it slips 4 pixels further left per call. The first character
    // is passed at call 52 (1010 - 52 * 20 = -30) and the 444th at call 495.
    for (int call = 1; call <= 500; ++call) counts.push_back(Step().size());
    EXPECT_GT(counts[99], 0u);
    EXPECT_EQ(counts[399], 0u);
    // The restart (call 495: one character passed per call) brings the text
    // back one cell inside the right edge.
    EXPECT_EQ(counts[493], 0u);
    // Only the first glyph fits: the next would start at 994 + 16 = 1010, past the last column
    // 1009.
    EXPECT_EQ(counts[494], 1u);
}

TEST_F(ScrollerTest, ScrollerWithoutTextRestartsEveryCall) {
    // The length is taken when the scroller is created. No text is stored yet, so character 1 is
    // already beyond the end and each call restarts at 1010 - 16 = 994.
    CreateScroller(0, 0, 0, 440, 0, 1010);
    EXPECT_EQ(scroller().textLength, 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(Step().empty());
        EXPECT_EQ(scroller().offset, 994);
        EXPECT_EQ(scroller().charIndex, 1);
    }
    // A text stored later shows only its first characters, one cell inside
    // the right edge.
    SetScrollText(0, "HI THERE");
    for (int i = 0; i < 3; ++i) {
        const std::vector<SpriteDraw> draws = Step();
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].x, 994.0f);
        EXPECT_EQ(draws[0].sourceRect.left, Cell('H').first);
    }
}

TEST_F(ScrollerTest, EmptyTextIsOneSpace) {
    SetScrollText(0, "");
    EXPECT_EQ((*Engine().ScrollTexts)[0], " ");
    SetScrollText(1, nullptr);
    EXPECT_EQ((*Engine().ScrollTexts)[1], " ");
    CreateScroller(0, 0, 0, 0, 0, 100);
    // One and not zero, so such a scroller does not restart on every call.
    EXPECT_EQ(scroller().textLength, 1);
}

TEST_F(ScrollerTest, ChangedTextIsReadAfreshButWrapsAtTheOldLength) {
    SetScrollText(0, "ABCD");  // length 5 with the space
    CreateScroller(0, 0, 0, 0, 0, 500);
    SetScrollText(0, "WXYZ1234");
    SetScrollerSpeed(0, 3);
    scroller().charIndex = 5;
    scroller().offset = 0;
    std::vector<SpriteDraw> draws = Step();
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(draws[0].sourceRect.left, Cell('1').first + 3);  // fifth character of the new text, cut at 0
    scroller().offset = -14;
    draws = Step();  // passes the fifth character: beyond the old length
    // -14 - 3 = -17 puts the character wholly left of the edge. Index 6 exceeds the old length 5,
    // so the text restarts at 500 - 16 = 484, although the new one has more characters.
    EXPECT_EQ(scroller().charIndex, 1);
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(draws[0].x, 484.0f);
    EXPECT_EQ(draws[0].sourceRect.left, Cell('W').first);
}

TEST_F(ScrollerTest, ScrollerKeepsTheSpriteItCopied) {
    SetScrollText(0, "A");
    CreateScroller(0, 0, 0, 0, 0, 100);
    SpriteRecord& other = Engine().spriteList->emplace_back();
    other.scale = {1, 1};
    (*Engine().ScrollFonts)[0].sprite = HandleOf(other);
    scroller().offset = 1;
    const std::vector<SpriteDraw> draws = Step();
    ASSERT_FALSE(draws.empty());
    // The handle was copied at creation; changing the font slot afterwards does not reach this
    // scroller.
    EXPECT_EQ(draws[0].sprite, font);
}

TEST_F(ScrollerTest, ScrollerOfAMissingFontAdvancesButQueuesNothing) {
    (*Engine().ScrollFonts)[4].sprite = 0;
    SetScrollText(0, "ABC");
    CreateScroller(0, 0, 4, 0, 0, 100);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Step().empty());
    // Three calls at speed 1 from 100: the motion does not depend on there being a sprite.
    EXPECT_EQ(scroller().offset, 97);

    // In wave mode too, scaling each column (mode 1) or not, and with a font
    // sprite that was freed after the scroller copied its handle.
    for (int mode : {0, 1}) {
        // Sets the phase back to 0, so each mode reaches 3 * 10 = 30 by itself.
        SetScrollerWave(0, 0, mode, 30, 10.0f);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(Step().empty()) << mode;
        EXPECT_EQ(scroller().wavePhase, 30.0f) << mode;
    }
    CreateScroller(1, 0, 0, 0, 0, 100);
    SetScrollerWave(1, 0, 0, 30, 10.0f);
    ASSERT_FALSE(Step(1).empty());
    // Destroys the record behind the scroller's handle, so DrawScroller has to notice that the
    // handle is dead without reading through it.
    Engine().spriteList->clear();
    EXPECT_TRUE(Step(1).empty());
    EXPECT_EQ(scroller(1).wavePhase, 20.0f);
}

TEST_F(ScrollerTest, SlotsOutsideTheTablesAreIgnored) {
    EXPECT_EQ(SetScrollText(100, "X"), 0);
    EXPECT_EQ(SetScrollText(-1, "X"), 0);
    EXPECT_EQ(CreateScroller(100, 0, 0, 0, 0, 10), 0);
    EXPECT_EQ(CreateScroller(0, 100, 0, 0, 0, 10), 0);
    EXPECT_EQ(CreateScroller(0, 0, -1, 0, 0, 10), 0);
    EXPECT_EQ(scroller().textLength, 0);
    EXPECT_EQ(SetScrollerWave(100, 0, 0, 1, 1), 0);
    EXPECT_EQ(SetScrollerSpeed(-5, 3), 0);
    EXPECT_EQ(DrawScroller(100), 0);
    EXPECT_EQ(LoadScrollFont(100, nullptr, nullptr), 0u);
    EXPECT_EQ(LoadScrollFont(-1, nullptr, nullptr), 0u);
    EXPECT_TRUE(queue().empty());
}

using ScrollerBeforeTables = FreshEngineTest;

// Before the engine's tables exist, the calls listed here must return 0 and not reach into them.
// The sprite, text and primitive calls are held to the same rule as the scroller's.
TEST_F(ScrollerBeforeTables, DoesNothing) {
    EXPECT_EQ(SetScrollText(0, "X"), 0);
    EXPECT_EQ(CreateScroller(0, 0, 0, 0, 0, 10), 0);
    EXPECT_EQ(DrawScroller(0), 0);
    EXPECT_EQ(LoadScrollFont(0, nullptr, nullptr), 0u);
    EXPECT_EQ(DrawSpriteRect(1, 0, 0, 0, 0, 1, 1, 255), 0);
    EXPECT_EQ(RenderSpriteQueue(), 0);
    EXPECT_EQ(DrawTextQueue(), 0);
    EXPECT_EQ(DrawPrimitiveQueue(), 0);
    EXPECT_EQ(QueuePrimitive(0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(CreateSpriteFromMemory(nullptr, 0), 0u);
    EXPECT_EQ(SpriteWidth(1), 0);
    EXPECT_EQ(FreeSprite(1), 0);
}

}  // namespace
}  // namespace ondavi::test
