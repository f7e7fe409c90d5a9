// The bitmap-font scroller: one line of text moving right to left through a
// band, queued as rectangles of a font sprite whose glyphs are 16 x 16 cells,
// 20 to a row. Flat, or in wave mode as one-pixel columns along a sine wave.
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include <xmmintrin.h>

#include "layer2d/draw_queue.h"
#include "layer2d/layer2d.h"

namespace ondavi {

namespace {

constexpr int kCell = 16;
constexpr int kRowWidth = 320;  // 20 glyphs per row of the font picture
constexpr int kFirstCode = 32;  // space
constexpr int kLastCode = 91;   // left square bracket: the picture's last cell
constexpr int kAlpha = 255;
constexpr float kPi = 3.1415927f;

bool IsSlot(int slot) { return slot >= 0 && slot < kScrollSlots; }

bool TablesReady() {
    EngineGlobals& engine = Engine();
    return engine.ScrollFonts && engine.ScrollTexts && engine.Scrollers;
}

// Upper case of a byte, for the letters a to z only; every other byte has no
// other case that the font could hold.
int UpperCode(char c) {
    const int code = static_cast<unsigned char>(c);
    return code >= 'a' && code <= 'z' ? code - ('a' - 'A') : code;
}

// The glyph cell of a character: false when the font picture has none for
// it (codes outside 32..91), which is then drawn as nothing.
bool GlyphCell(char c, int* sx, int* sy) {
    const int code = UpperCode(c);
    if (code < kFirstCode || code > kLastCode) return false;
    const int n = code - kFirstCode;
    const int row = n * kCell / kRowWidth;
    *sx = n * kCell - row * kRowWidth;
    *sy = row * kCell;
    return true;
}

void FlatPass(const Scroller& s, std::string_view visible, int x) {
    const int right = s.left + s.width;
    for (size_t k = 0; k < visible.size(); ++k) {
        const int t = x + static_cast<int>(k) * kCell;
        if (t > right) return;
        int sx = 0, sy = 0;
        if (!GlyphCell(visible[k], &sx, &sy)) continue;
        int u = t, src = sx, w = kCell;
        if (t < s.left) {  // crosses the left edge
            const int cut = s.left - t;
            src = sx + cut;
            w = kCell - cut;
            u = s.left;
        }
        if (t + kCell > right) {  // crosses the right edge; replaces a left cut
            const int over = t + kCell - right;
            src = sx;
            w = kCell - over;
            u = t;
        }
        // A glyph cut away entirely has nothing left to draw.
        if (w <= 0) continue;
        DrawSpriteRect(s.fontSprite, u, s.top, src, sy, w, kCell, kAlpha);
    }
}

// std::lrintf without the call: its one instruction on x86-64, which rounds
// by the current mode (half to even by default).
long RoundToLong(float v) { return _mm_cvtss_si64(_mm_set_ss(v)); }

// The wave's sine at a column's position (its x plus the phase).
float WaveSine(float position) { return std::sin(position * kPi / 360.0f); }

// WaveSine at whole-pixel positions n, remembered from pass to pass: from one
// pass to the next the columns move by `speed` pixels and the wave by
// `phaseStep`, so where both are whole numbers nearly every position of a
// pass was worked out in the pass before. An entry is found by its own n
// (the last 1024 positions in a row all have places of their own), so a
// value is only ever given back for the position it was worked out at.
class WaveSines {
public:
    constexpr WaveSines() {
        for (Entry& e : entries_) e.n = kNone;
    }
    float At(int32_t n) {
        Entry& e = entries_[static_cast<uint32_t>(n) % kEntries];
        if (e.n != n) e = {n, WaveSine(static_cast<float>(n))};
        return e.sine;
    }
    // Whether a pass can look its positions up here: a whole-number phase
    // and every column within 2^22 of the origin, so that float(xc) + phase
    // is exact and equals float(xc + phase), a whole number below 2^23 (which
    // never meets kNone).
    static bool Covers(float phase, int x, size_t columns) {
        constexpr float kLimit = 4194304.0f;  // 2^22
        if (!(std::fabs(phase) <= kLimit) || static_cast<float>(static_cast<int32_t>(phase)) != phase) return false;
        const int64_t first = x, last = static_cast<int64_t>(x) + static_cast<int64_t>(columns);
        return first >= -static_cast<int64_t>(kLimit) && last <= static_cast<int64_t>(kLimit);
    }

private:
    struct Entry {
        int32_t n;
        float sine;
    };
    static constexpr uint32_t kEntries = 1024;
    static constexpr int32_t kNone = INT32_MIN;
    Entry entries_[kEntries]{};
};

constinit WaveSines waveSines;

void WavePass(Scroller& s, std::string_view visible, int x, int stopColumn) {
    s.wavePhase = s.wavePhase + s.phaseStep;
    // Read once: nothing the pass calls changes the scroller.
    const float phase = s.wavePhase;
    const float amplitude = static_cast<float>(s.waveAmplitude);
    const float top = static_cast<float>(s.top);
    const Handle font = s.fontSprite;
    const int32_t mode = s.waveMode;
    // Found once for the pass: nothing the pass does changes the sprite list.
    // Each column is then DrawSpriteRect's entry for it, which reads the
    // sprite's look (its scale too, which mode 1 sets column by column) as
    // it is queued.
    const SpriteRecord* record = FindRecord(Engine().spriteList, font);
    const bool remembered = WaveSines::Covers(phase, x, visible.size() * kCell);
    const int32_t wholePhase = remembered ? static_cast<int32_t>(phase) : 0;
    for (size_t k = 0; k < visible.size(); ++k) {
        int sx = 0, sy = 0;
        const bool hasGlyph = GlyphCell(visible[k], &sx, &sy);
        for (int j = 0; j < kCell; ++j) {
            const int xc = x + static_cast<int>(k) * kCell + j;
            const float sine =
                remembered ? waveSines.At(xc + wholePhase) : WaveSine(static_cast<float>(xc) + phase);
            const float dy = sine * amplitude;
            if (mode == 1) SetSpriteScale(font, 100.0f, dy);
            // The shifted top is rounded half to even, the default rounding.
            const int y = static_cast<int>(RoundToLong(top + dy));
            if (hasGlyph && record) AppendRectDraw(*record, font, xc, y, sx + j, sy, 1, kCell, kAlpha);
            if (xc > stopColumn) {
                if (mode > 1) SetSpriteScale(font, 100.0f, static_cast<float>(mode) * 100.0f);
                return;
            }
        }
    }
}

}  // namespace

Handle LoadScrollFont(int fontSlot, const void* dataStart, const void* dataEnd) {
    if (!TablesReady() || !IsSlot(fontSlot)) return 0;
    ScrollFont& font = (*Engine().ScrollFonts)[fontSlot];
    if (font.sprite != 0) FreeSprite(font.sprite);

    // An end before the start describes no picture at all.
    const auto* start = static_cast<const uint8_t*>(dataStart);
    const auto* end = static_cast<const uint8_t*>(dataEnd);
    const uint32_t length = start && end > start ? static_cast<uint32_t>(end - start) : 0;
    font.sprite = CreateSpriteFromMemory(dataStart, length);
    if (font.sprite != 0) {
        font.cellWidth = kCell;
        font.cellHeight = kCell;
        font.glyphsPerRow = static_cast<int32_t>(std::lround(SpriteWidth(font.sprite) / 16.0));
        font.rowWidth = font.glyphsPerRow * kCell;
    }
    return font.sprite;
}

int SetScrollText(int textSlot, const char* text) {
    if (!TablesReady() || !IsSlot(textSlot)) return 0;
    std::string& slot = (*Engine().ScrollTexts)[textSlot];
    slot.assign(text ? text : "");
    slot.push_back(' ');
    return 0;
}

int CreateScroller(int scroller, int textSlot, int fontSlot, int top, int left, int right) {
    if (!TablesReady() || !IsSlot(scroller) || !IsSlot(textSlot) || !IsSlot(fontSlot)) return 0;
    EngineGlobals& engine = Engine();
    engine.scrollerStopColumn = engine.viewWidth;
    Scroller& s = (*engine.Scrollers)[scroller];
    s.textSlot = textSlot;
    s.fontSprite = (*engine.ScrollFonts)[fontSlot].sprite;
    s.left = left;
    s.top = top;
    s.width = right - left;
    s.speed = 1;
    s.charIndex = 1;
    s.textLength = static_cast<int32_t>((*engine.ScrollTexts)[textSlot].size());
    s.offset = right;  // the right edge as given, not the width
    s.waveOn = 0;
    return 0;
}

int SetScrollerWave(int scroller, int /*ignored*/, int mode, int amplitude, float phaseStep) {
    if (!TablesReady() || !IsSlot(scroller)) return 0;
    Scroller& s = (*Engine().Scrollers)[scroller];
    s.waveMode = mode;
    s.wavePhase = 0.0f;
    s.waveAmplitude = amplitude;
    s.phaseStep = phaseStep;
    s.waveOn = amplitude != 0 ? 1 : 0;
    return 0;
}

int SetScrollerSpeed(int scroller, int speed) {
    if (!TablesReady() || !IsSlot(scroller)) return 0;
    (*Engine().Scrollers)[scroller].speed = speed == INT_MIN ? INT_MAX : std::abs(speed);
    return 0;
}

int DrawScroller(int scroller) {
    if (!TablesReady() || !IsSlot(scroller)) return 0;
    EngineGlobals& engine = Engine();
    Scroller& s = (*engine.Scrollers)[scroller];

    s.offset -= s.speed;
    if (s.offset < -kCell) {  // at most one character passed per call
        s.charIndex += 1;
        s.offset += kCell;
    }
    if (s.charIndex > s.textLength) {  // start again one cell inside the right edge
        s.charIndex = 1;
        s.wavePhase = 0.0f;
        s.offset = s.width - kCell;
    }

    // Read afresh each call; it wraps at the length recorded at creation.
    const std::string_view text = IsSlot(s.textSlot) ? std::string_view((*engine.ScrollTexts)[s.textSlot])
                                                     : std::string_view();
    const int count = (s.left + s.width) / kCell + 1;
    const size_t first = static_cast<size_t>(s.charIndex - 1);
    std::string_view visible;
    if (count > 0 && s.charIndex >= 1 && first < text.size())
        visible = text.substr(first, static_cast<size_t>(count));

    const int x = s.left + s.offset;
    if (s.waveOn == 0)
        FlatPass(s, visible, x);
    else
        WavePass(s, visible, x, engine.scrollerStopColumn);
    return 0;
}

}  // namespace ondavi
