// ID3DXFont over FreeType and fontconfig.
//
// The face is the one fontconfig chooses for the description. Glyphs are
// rasterised with 8-bit coverage into atlas textures (A8R8G8B8, white with
// alpha = coverage, managed pool, so they survive a device reset) that are
// made on the first DrawTextA; each glyph is then drawn as one sprite quad
// through the given sprite batch, or through the font's own batch between
// its Begin and End when none is given.
//
// Sizes follow the description as GDI reads it: Height > 0 is the cell
// height (ascent + descent, from the face's Windows metrics where it has
// them) and is also the line height; Height < 0 is the em height; Height 0
// means an em of 12 pixels. Width > 0 is the average character width.
// Text is single-byte Windows-1252 (Western). Layout: lines break at CR, LF
// and CR LF (unless DT_SINGLELINE), no kerning, no word breaks; control
// characters draw nothing and take no room. DT_LEFT / DT_CENTER / DT_RIGHT
// and DT_TOP / DT_VCENTER / DT_BOTTOM place the text in the rectangle, which
// clips it unless DT_NOCLIP. Without a rectangle the text is laid out in an
// empty rectangle at (0, 0) of the sprite's space, unclipped.
#include "platform/d3dx/d3dx_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 = unassigned (taken as the same code point).
const uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

FT_ULong CodePoint(unsigned char c) {
    if (c >= 0x80 && c < 0xA0 && kCp1252High[c - 0x80]) return kCp1252High[c - 0x80];
    return c;
}

int NextPow2(int v) {
    int p = 1;
    while (p < v && p < (1 << 13)) p <<= 1;
    return p;
}

struct Glyph {
    bool loaded = false;
    bool placed = false;  // its bitmap is in an atlas page
    bool placeTried = false;
    int advance = 0;
    int offsetX = 0, offsetY = 0;  // bitmap top-left from the pen at the line's top
    int width = 0, height = 0;
    int page = -1;
    RECT rect{};  // texels of the atlas page
};

class Font final : public RefCounted<ID3DXFont> {
public:
    Font(IDirect3DDevice9* device, const D3DXFONT_DESCA& desc) : device_(device), desc_(desc) { device_->AddRef(); }

    HRESULT open(const platform::d3dx::FaceChoice& choice);

    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override {
        if (!ppDevice) return D3DERR_INVALIDCALL;
        device_->AddRef();
        *ppDevice = device_;
        return D3D_OK;
    }
    HRESULT GetDescA(D3DXFONT_DESCA* pDesc) override {
        if (!pDesc) return D3DERR_INVALIDCALL;
        *pDesc = desc_;
        return D3D_OK;
    }
    INT DrawTextA(ID3DXSprite* pSprite, const char* pString, INT Count, RECT* pRect, DWORD Format,
                  D3DCOLOR Color) override;
    HRESULT OnLostDevice() override {
        lost_ = true;
        if (sprite_) sprite_->OnLostDevice();
        return D3D_OK;
    }
    HRESULT OnResetDevice() override {
        lost_ = false;
        if (sprite_) sprite_->OnResetDevice();
        return D3D_OK;
    }

private:
    ~Font() override {
        for (IDirect3DTexture9* page : pages_) page->Release();
        if (sprite_) sprite_->Release();
        if (face_) FT_Done_Face(face_);
        if (library_) FT_Done_FreeType(library_);
        device_->Release();
    }

    bool ensureAtlas();
    bool addPage();
    const Glyph& glyph(unsigned char c);
    void place(Glyph& g, const FT_Bitmap& bitmap);
    int lineWidth(const char* s, int begin, int end, DWORD format);

    IDirect3DDevice9* device_;
    D3DXFONT_DESCA desc_;
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    bool embolden_ = false;
    int ascent_ = 0;
    int lineHeight_ = 0;
    bool lost_ = false;

    Glyph glyphs_[256];
    std::vector<IDirect3DTexture9*> pages_;
    int pageSize_ = 256;
    bool atlasReady_ = false;
    int cursorX_ = 1, cursorY_ = 1, shelfHeight_ = 0;  // shelf packing in the last page

    ID3DXSprite* sprite_ = nullptr;  // own batch for DrawTextA without one
};

HRESULT Font::open(const platform::d3dx::FaceChoice& choice) {
    if (FT_Init_FreeType(&library_) != 0) {
        library_ = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    if (FT_New_Face(library_, choice.file.c_str(), choice.index, &face_) != 0) {
        face_ = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    FT_Select_Charmap(face_, FT_ENCODING_UNICODE);
    embolden_ = choice.embolden;

    int height = desc_.Height;
    if (FT_IS_SCALABLE(face_)) {
        double upem = face_->units_per_EM ? face_->units_per_EM : 2048;
        double ascUnits = face_->ascender;
        double cellUnits = double(face_->ascender) - double(face_->descender);
        const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
        if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
            ascUnits = os2->usWinAscent;
            cellUnits = double(os2->usWinAscent) + double(os2->usWinDescent);
        }
        if (cellUnits <= 0) cellUnits = upem;
        double em = height > 0 ? height * upem / cellUnits : (height < 0 ? -double(height) : 12.0);
        double emWidth = 0;
        if (desc_.Width > 0 && os2 && os2->version != 0xFFFF && os2->xAvgCharWidth > 0)
            emWidth = desc_.Width * upem / os2->xAvgCharWidth;
        FT_F26Dot6 h26 = FT_F26Dot6(std::lround(em * 64.0));
        FT_F26Dot6 w26 = emWidth > 0 ? FT_F26Dot6(std::lround(emWidth * 64.0)) : 0;
        if (h26 <= 0 || FT_Set_Char_Size(face_, w26, h26, 72, 72) != 0) return D3DERR_NOTAVAILABLE;
        lineHeight_ = height > 0 ? height : int(std::lround(cellUnits * em / upem));
        ascent_ = int(std::lround(ascUnits * em / upem));
    } else {
        // A bitmap-only face: the largest strike whose height does not exceed the request.
        if (face_->num_fixed_sizes <= 0) return D3DERR_NOTAVAILABLE;
        int want = height > 0 ? height : (height < 0 ? -height : 12);
        int best = 0;
        for (int i = 0; i < face_->num_fixed_sizes; ++i) {
            int h = face_->available_sizes[i].height;
            int bestH = face_->available_sizes[best].height;
            if ((h <= want && (bestH > want || h > bestH)) || (bestH > want && h < bestH)) best = i;
        }
        if (FT_Select_Size(face_, best) != 0) return D3DERR_NOTAVAILABLE;
        ascent_ = int(face_->size->metrics.ascender >> 6);
        lineHeight_ = int((face_->size->metrics.ascender - face_->size->metrics.descender) >> 6);
    }
    if (lineHeight_ <= 0) lineHeight_ = 1;
    if (choice.hasMatrix) {
        FT_Matrix m;
        m.xx = FT_Fixed(std::lround(choice.matrix[0] * 65536.0));
        m.xy = FT_Fixed(std::lround(choice.matrix[1] * 65536.0));
        m.yx = FT_Fixed(std::lround(choice.matrix[2] * 65536.0));
        m.yy = FT_Fixed(std::lround(choice.matrix[3] * 65536.0));
        FT_Set_Transform(face_, &m, nullptr);
    }
    // A page holds at least 16 x 16 cells of one line's height.
    pageSize_ = NextPow2((lineHeight_ + 2) * 16);
    if (pageSize_ < 64) pageSize_ = 64;
    if (pageSize_ > 4096) pageSize_ = 4096;
    return D3D_OK;
}

bool Font::addPage() {
    IDirect3DTexture9* page = nullptr;
    if (FAILED(device_->CreateTexture(UINT(pageSize_), UINT(pageSize_), 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &page,
                                      nullptr)) ||
        !page)
        return false;
    D3DLOCKED_RECT lr{};
    if (FAILED(page->LockRect(0, &lr, nullptr, 0)) || !lr.pBits) {
        page->Release();
        return false;
    }
    for (int y = 0; y < pageSize_; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch);
        for (int x = 0; x < pageSize_; ++x) row[x] = 0x00FFFFFFu;  // transparent white
    }
    page->UnlockRect(0);
    try {
        pages_.push_back(page);
    } catch (const std::bad_alloc&) {
        page->Release();
        return false;
    }
    cursorX_ = cursorY_ = 1;
    shelfHeight_ = 0;
    return true;
}

bool Font::ensureAtlas() {
    if (atlasReady_) return true;
    if (!addPage()) return false;
    atlasReady_ = true;
    for (int c = 32; c < 127; ++c) glyph(static_cast<unsigned char>(c));
    return true;
}

// Copies a rendered bitmap into the atlas (one texel of transparent border
// around every glyph keeps filtered neighbours apart).
void Font::place(Glyph& g, const FT_Bitmap& bitmap) {
    int w = int(bitmap.width), h = int(bitmap.rows);
    if (w + 2 > pageSize_ || h + 2 > pageSize_) return;  // larger than a page: not drawn
    if (cursorX_ + w + 1 > pageSize_) {
        cursorX_ = 1;
        cursorY_ += shelfHeight_;
        shelfHeight_ = 0;
    }
    if (cursorY_ + h + 1 > pageSize_ && !addPage()) return;
    int page = int(pages_.size()) - 1;
    int x = cursorX_, y = cursorY_;

    D3DLOCKED_RECT lr{};
    if (FAILED(pages_[page]->LockRect(0, &lr, nullptr, 0)) || !lr.pBits) return;
    for (int row = 0; row < h; ++row) {
        const uint8_t* src = bitmap.buffer + ptrdiff_t(row) * bitmap.pitch;
        uint32_t* dst =
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + size_t(y + row) * lr.Pitch) + x;
        for (int col = 0; col < w; ++col) {
            uint32_t coverage = 0;
            switch (bitmap.pixel_mode) {
                case FT_PIXEL_MODE_GRAY:
                    coverage = bitmap.num_grays == 256 ? src[col] : src[col] * 255u / (bitmap.num_grays - 1u);
                    break;
                case FT_PIXEL_MODE_MONO: coverage = (src[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0; break;
                case FT_PIXEL_MODE_BGRA: coverage = src[col * 4 + 3]; break;
                default: coverage = 0; break;
            }
            dst[col] = (coverage << 24) | 0x00FFFFFFu;
        }
    }
    pages_[page]->UnlockRect(0);

    g.page = page;
    g.rect = RECT{x, y, x + w, y + h};
    g.placed = true;
    cursorX_ += w + 1;
    if (h + 1 > shelfHeight_) shelfHeight_ = h + 1;
}

const Glyph& Font::glyph(unsigned char c) {
    Glyph& g = glyphs_[c];
    // Measured before the atlas existed (DT_CALCRECT): rendered again to place it.
    if (g.loaded && (g.placeTried || !atlasReady_ || g.width == 0)) return g;
    if (c < 0x20 || c == 0x7F) {  // control characters: nothing, no room
        g.loaded = true;
        return g;
    }
    FT_UInt index = FT_Get_Char_Index(face_, CodePoint(c));
    if (FT_Load_Glyph(face_, index, FT_LOAD_DEFAULT | FT_LOAD_COLOR) != 0) {
        g.loaded = true;
        return g;
    }
    FT_GlyphSlot slot = face_->glyph;
    if (embolden_) FT_GlyphSlot_Embolden(slot);
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
        g.loaded = true;
        return g;
    }
    g.advance = int((slot->advance.x + 32) >> 6);
    g.offsetX = slot->bitmap_left;
    g.offsetY = ascent_ - slot->bitmap_top;
    g.width = int(slot->bitmap.width);
    g.height = int(slot->bitmap.rows);
    g.loaded = true;
    if (atlasReady_ && g.width > 0 && g.height > 0) {
        place(g, slot->bitmap);
        g.placeTried = true;
    }
    return g;
}

int Font::lineWidth(const char* s, int begin, int end, DWORD format) {
    int width = 0;
    for (int i = begin; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\t' && (format & DT_EXPANDTABS)) {
            int tab = glyph(' ').advance * 8;
            if (tab > 0) width = (width / tab + 1) * tab;
            continue;
        }
        width += glyph(c).advance;
    }
    return width;
}

// The line that starts at `pos`: its end and where the next line starts.
void LineAt(const char* s, int n, int pos, bool single, int* end, int* next) {
    if (single) {
        *end = *next = n;
        return;
    }
    int i = pos;
    while (i < n && s[i] != '\n' && s[i] != '\r') ++i;
    *end = i;
    if (i < n && s[i] == '\r' && i + 1 < n && s[i + 1] == '\n')
        i += 2;
    else if (i < n)
        ++i;
    *next = i;
}

INT Font::DrawTextA(ID3DXSprite* pSprite, const char* pString, INT Count, RECT* pRect, DWORD Format,
                    D3DCOLOR Color) {
    if (lost_ || !pString) return 0;
    int n = Count < 0 ? int(std::strlen(pString)) : Count;
    if (n == 0) return 0;
    const bool calcRect = (Format & DT_CALCRECT) != 0;
    if (!calcRect && !ensureAtlas()) return 0;
    const bool single = (Format & DT_SINGLELINE) != 0;

    int lines = 0, widest = 0;
    for (int pos = 0, end = 0, next = 0; pos < n; pos = next) {
        LineAt(pString, n, pos, single, &end, &next);
        int w = lineWidth(pString, pos, end, Format);
        if (w > widest) widest = w;
        ++lines;
    }
    const int textHeight = lines * lineHeight_;
    RECT box = pRect ? *pRect : RECT{0, 0, 0, 0};

    if (calcRect) {
        if (pRect) {
            pRect->right = pRect->left + widest;
            pRect->bottom = pRect->top + textHeight;
        }
        return textHeight;
    }

    int top = box.top;
    if (Format & DT_BOTTOM)
        top = box.bottom - textHeight;
    else if (Format & DT_VCENTER)
        top = box.top + (box.bottom - box.top - textHeight) / 2;
    const bool clip = pRect && !(Format & DT_NOCLIP);

    ID3DXSprite* sprite = pSprite;
    if (!sprite) {
        if (!sprite_ && FAILED(D3DXCreateSprite(device_, &sprite_))) sprite_ = nullptr;
        if (!sprite_ || FAILED(sprite_->Begin(D3DXSPRITE_ALPHABLEND))) return 0;
        sprite = sprite_;
    }

    int lineTop = top;
    for (int pos = 0, end = 0, next = 0; pos < n; pos = next, lineTop += lineHeight_) {
        LineAt(pString, n, pos, single, &end, &next);
        int x = box.left;
        if (Format & (DT_CENTER | DT_RIGHT)) {
            int w = lineWidth(pString, pos, end, Format);
            x = (Format & DT_CENTER) ? box.left + (box.right - box.left - w) / 2 : box.right - w;
        }
        int penX = 0;
        for (int i = pos; i < end; ++i) {
            unsigned char c = static_cast<unsigned char>(pString[i]);
            if (c == '\t' && (Format & DT_EXPANDTABS)) {
                int tab = glyph(' ').advance * 8;
                if (tab > 0) penX = (penX / tab + 1) * tab;
                continue;
            }
            const Glyph& g = glyph(c);
            if (g.placed) {
                RECT src = g.rect;
                int gx = x + penX + g.offsetX, gy = lineTop + g.offsetY;
                bool visible = true;
                if (clip) {
                    int left = gx > box.left ? gx : box.left;
                    int right = gx + g.width < box.right ? gx + g.width : box.right;
                    int upper = gy > box.top ? gy : box.top;
                    int lower = gy + g.height < box.bottom ? gy + g.height : box.bottom;
                    visible = left < right && upper < lower;
                    src = RECT{g.rect.left + (left - gx), g.rect.top + (upper - gy), g.rect.left + (right - gx),
                               g.rect.top + (lower - gy)};
                    gx = left;
                    gy = upper;
                }
                if (visible) {
                    D3DXVECTOR3 position(float(gx), float(gy), 0.0f);
                    sprite->Draw(pages_[g.page], &src, nullptr, &position, Color);
                }
            }
            penX += g.advance;
        }
    }
    if (sprite == sprite_) sprite_->End();
    return (Format & (DT_VCENTER | DT_BOTTOM)) ? top + textHeight - box.top : textHeight;
}

}  // namespace

namespace platform::d3dx {

// fontconfig's configuration is read once and lives until the process
// ends. It is not given back at exit: other libraries in the process (the
// window decorations SDL draws on Wayland, for one) share fontconfig's
// caches, and FcFini aborts the process while any of them holds one.
static bool InitFontconfig() {
    static const bool ready = FcInit() == FcTrue;
    return ready;
}

bool ChooseFace(const D3DXFONT_DESCA& desc, FaceChoice* choice) {
    if (!choice || !InitFontconfig()) return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    char family[sizeof desc.FaceName + 1] = {};
    std::memcpy(family, desc.FaceName, sizeof desc.FaceName);
    FcPatternAddString(pattern, FC_FAMILY,
                       reinterpret_cast<const FcChar8*>(family[0] ? family : "sans-serif"));
    int weight = desc.Weight == 0 ? 400 : int(desc.Weight);
    if (weight > 1000) weight = 1000;
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, desc.Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    if (desc.Height != 0) FcPatternAddDouble(pattern, FC_PIXEL_SIZE, desc.Height > 0 ? desc.Height : -desc.Height);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return false;

    bool found = false;
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file && file[0]) {
        FaceChoice c;
        c.file = reinterpret_cast<const char*>(file);
        int index = 0;
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) c.index = index;
        FcBool embolden = FcFalse;
        if (FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden) == FcResultMatch) c.embolden = embolden == FcTrue;
        FcMatrix* matrix = nullptr;
        if (FcPatternGetMatrix(match, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix) {
            c.hasMatrix = true;
            c.matrix[0] = matrix->xx;
            c.matrix[1] = matrix->xy;
            c.matrix[2] = matrix->yx;
            c.matrix[3] = matrix->yy;
        }
        *choice = c;
        found = true;
    }
    FcPatternDestroy(match);
    return found;
}

HRESULT CreateFontFromFace(IDirect3DDevice9* device, const D3DXFONT_DESCA& desc, const FaceChoice& choice,
                           ID3DXFont** font) {
    if (!font) return D3DERR_INVALIDCALL;
    *font = nullptr;
    if (!device) return D3DERR_INVALIDCALL;
    Font* f = new (std::nothrow) Font(device, desc);
    if (!f) return E_OUTOFMEMORY;
    HRESULT hr = f->open(choice);
    if (FAILED(hr)) {
        f->Release();
        return hr;
    }
    *font = f;
    return D3D_OK;
}

}  // namespace platform::d3dx

HRESULT D3DXCreateFontIndirectA(IDirect3DDevice9* pDevice, const D3DXFONT_DESCA* pDesc, ID3DXFont** ppFont) {
    if (!ppFont) return D3DERR_INVALIDCALL;
    *ppFont = nullptr;
    if (!pDevice || !pDesc) return D3DERR_INVALIDCALL;
    try {
        platform::d3dx::FaceChoice choice;
        if (!platform::d3dx::ChooseFace(*pDesc, &choice)) return D3DERR_NOTAVAILABLE;
        return platform::d3dx::CreateFontFromFace(pDevice, *pDesc, choice, ppFont);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
