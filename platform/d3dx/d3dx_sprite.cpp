// ID3DXSprite: a batch of textured screen-space quads drawn through the
// public device interface (its quads as quad lists where the device draws
// those).
//
// Begin saves the device state the batch changes (unless
// D3DXSPRITE_DONOTSAVESTATE), sets the sprite states and, unless
// D3DXSPRITE_OBJECTSPACE, an identity view and a screen-space projection of
// the viewport read at Begin. Draw queues one quad; Flush sends the queue
// with the device's states as they are then (so states set between Begin and
// Flush apply) and empties it; End flushes and restores the saved state.
//
// Screen-space projection: sprite coordinates are render-target pixels, x to
// the right and y down, z passed through unchanged (0 = near, 1 = far depth).
// Pixel centres of the device lie at integer coordinates, and a texture's
// texel centres at (i + 0.5) / W; the projection shifts everything by half a
// pixel up and left, so a W x H texture drawn at (x, y) covers exactly the
// pixels x .. x+W-1, y .. y+H-1 with texel (i, j) on the centre of pixel
// (x+i, y+j).
//
// A quad's corners are (0, 0) and the source rectangle's size, minus the
// centre, plus the position, taken through the batch's transform (the world
// matrix of its draw; with D3DXSPRITE_OBJECTSPACE, the transform followed by
// the device's world matrix at Begin).
//
// Without D3DXSPRITE_ALPHABLEND the batch draws opaque: alpha blending and
// the alpha test are switched off. The sorting and billboard flags are
// accepted and have no effect: quads are drawn in the order they were
// queued, consecutive quads with the same texture and transform in one draw.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/d3d9_quads.h"
#include "platform/d3dx9.h"

namespace {

constexpr DWORD kSpriteFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr DWORD kMipLinearCap = 0x00020000;  // D3DPTFILTERCAPS_MIPFLINEAR

struct SpriteVertex {
    float x, y, z;
    D3DCOLOR colour;
    float u, v;
};
static_assert(sizeof(SpriteVertex) == 24);

// A queued quad; its vertices are vertices_[n * i] on, built by Draw: the
// four corners tl, tr, br, bl (n = 4) for a device that draws quad lists,
// else the triangles tl, tr, br and tl, br, bl (n = 6). vertices_ is
// storage: only the first n per queued quad are in use.
struct QueuedQuad {
    QueuedQuad(IDirect3DTexture9* t, const D3DXMATRIX& m) : texture(t), transform(m) {}  // made in place
    IDirect3DTexture9* texture;  // holds a reference until flushed
    D3DXMATRIX transform;
};

struct RenderStateValue {
    D3DRENDERSTATETYPE state;
    DWORD value;
};
struct StageStateValue {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE state;
    DWORD value;
};
struct SamplerStateValue {
    D3DSAMPLERSTATETYPE state;
    DWORD value;
};

// Render states set whatever the flags.
const RenderStateValue kCommonRenderStates[] = {
    {D3DRS_LIGHTING, FALSE},
    {D3DRS_CULLMODE, D3DCULL_NONE},
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_FOGENABLE, FALSE},
    {D3DRS_RANGEFOGENABLE, FALSE},
    {D3DRS_SPECULARENABLE, FALSE},
    {D3DRS_STENCILENABLE, FALSE},
    {D3DRS_COLORWRITEENABLE, 0xF},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_SEPARATEALPHABLENDENABLE, FALSE},
    {D3DRS_CLIPPING, TRUE},
    {D3DRS_CLIPPLANEENABLE, 0},
    {D3DRS_VERTEXBLEND, 0},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE},
    {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
    {D3DRS_WRAP0, 0},
    {D3DRS_SRGBWRITEENABLE, FALSE},
    {D3DRS_ENABLEADAPTIVETESSELLATION, FALSE},
};
const RenderStateValue kBlendRenderStates[] = {
    {D3DRS_ALPHABLENDENABLE, TRUE}, {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}, {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
    {D3DRS_ALPHATESTENABLE, TRUE},  {D3DRS_ALPHAFUNC, D3DCMP_GREATER},   {D3DRS_ALPHAREF, 0},
};
const RenderStateValue kOpaqueRenderStates[] = {
    {D3DRS_ALPHABLENDENABLE, FALSE},
    {D3DRS_ALPHATESTENABLE, FALSE},
};
// Saved and restored in addition to the ones set (the blend factors and the
// alpha test are what callers typically change between Begin and Flush).
const D3DRENDERSTATETYPE kAlphaRenderStates[] = {D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,  D3DRS_DESTBLEND,
                                                 D3DRS_ALPHATESTENABLE,  D3DRS_ALPHAFUNC, D3DRS_ALPHAREF};
const StageStateValue kStageStates[] = {
    {0, D3DTSS_COLOROP, D3DTOP_MODULATE},
    {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
    {0, D3DTSS_COLORARG2, D3DTA_DIFFUSE},
    {0, D3DTSS_ALPHAOP, D3DTOP_MODULATE},
    {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
    {0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE},
    {0, D3DTSS_TEXCOORDINDEX, 0},
    {0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},
    {1, D3DTSS_COLOROP, D3DTOP_DISABLE},
    {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
};
// Sampler 0; the mip filter is chosen from the caps at run time.
const SamplerStateValue kSamplerStates[] = {
    {D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP}, {D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP}, {D3DSAMP_MAGFILTER, D3DTEXF_LINEAR},
    {D3DSAMP_MINFILTER, D3DTEXF_LINEAR},   {D3DSAMP_MIPFILTER, D3DTEXF_POINT},    {D3DSAMP_MAXMIPLEVEL, 0},
    {D3DSAMP_MIPMAPLODBIAS, 0},            {D3DSAMP_SRGBTEXTURE, 0},
};

constexpr size_t kCommonCount = sizeof kCommonRenderStates / sizeof kCommonRenderStates[0];
constexpr size_t kAlphaCount = sizeof kAlphaRenderStates / sizeof kAlphaRenderStates[0];
constexpr size_t kStageCount = sizeof kStageStates / sizeof kStageStates[0];
constexpr size_t kSamplerCount = sizeof kSamplerStates / sizeof kSamplerStates[0];

D3DXMATRIX IdentityMatrix() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

class Sprite final : public RefCounted<ID3DXSprite> {
public:
    explicit Sprite(IDirect3DDevice9* device)
        : device_(device),
          quadList_(dynamic_cast<IDirect3DQuadList9*>(device)),
          perQuad_(quadList_ ? 4 : 6),
          transform_(IdentityMatrix()) {
        device_->AddRef();
        queue_.reserve(64);
        vertices_.resize(64 * 6);
        readCaps();
    }

    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override {
        if (!ppDevice) return D3DERR_INVALIDCALL;
        device_->AddRef();
        *ppDevice = device_;
        return D3D_OK;
    }
    HRESULT GetTransform(D3DXMATRIX* pTransform) override {
        if (!pTransform) return D3DERR_INVALIDCALL;
        *pTransform = transform_;
        return D3D_OK;
    }
    HRESULT SetTransform(const D3DXMATRIX* pTransform) override {
        if (!pTransform) return D3DERR_INVALIDCALL;
        transform_ = *pTransform;
        return D3D_OK;
    }

    HRESULT Begin(DWORD Flags) override;
    HRESULT Draw(IDirect3DTexture9* pTexture, const RECT* pSrcRect, const D3DXVECTOR3* pCenter,
                 const D3DXVECTOR3* pPosition, D3DCOLOR Color) override;
    HRESULT Flush() override;
    HRESULT End() override;

    HRESULT OnLostDevice() override {
        // The device state is about to be wiped: drop the queue and what
        // Begin saved, without restoring anything.
        discardQueue();
        releaseSaved();
        begun_ = false;
        lost_ = true;
        return D3D_OK;
    }
    HRESULT OnResetDevice() override {
        lost_ = false;
        readCaps();
        return D3D_OK;
    }

private:
    ~Sprite() override {
        discardQueue();
        releaseSaved();
        device_->Release();
    }

    void readCaps() {
        D3DCAPS9 caps{};
        mipFilter_ = D3DTEXF_POINT;
        if (SUCCEEDED(device_->GetDeviceCaps(&caps)) && (caps.TextureFilterCaps & kMipLinearCap))
            mipFilter_ = D3DTEXF_LINEAR;
    }
    void saveState();
    void restoreState();
    void releaseSaved() {
        if (savedTexture_) savedTexture_->Release();
        if (savedStream_) savedStream_->Release();
        if (savedIndices_) savedIndices_->Release();
        savedTexture_ = nullptr;
        savedStream_ = nullptr;
        savedIndices_ = nullptr;
        saved_ = false;
    }
    void discardQueue() {
        for (QueuedQuad& q : queue_) q.texture->Release();
        queue_.clear();
    }
    void setStates();
    void setScreenTransforms();

    IDirect3DDevice9* device_;
    IDirect3DQuadList9* quadList_;  // the device's quad lists, where it draws them
    size_t perQuad_;                // vertices a queued quad takes
    D3DXMATRIX transform_;
    DWORD flags_ = 0;
    bool begun_ = false;
    bool lost_ = false;
    DWORD mipFilter_ = D3DTEXF_POINT;
    UINT sizeFor_[2] = {0, 0};  // 1 / width and 1 / height of the last texture size drawn
    float inverseSize_[2] = {0.0f, 0.0f};
    D3DXMATRIX objectWorld_;  // device world at Begin, for D3DXSPRITE_OBJECTSPACE

    std::vector<QueuedQuad> queue_;
    std::vector<SpriteVertex> vertices_;

    // State saved by Begin.
    bool saved_ = false;
    DWORD savedCommon_[kCommonCount] = {};
    DWORD savedAlpha_[kAlphaCount] = {};
    DWORD savedStage_[kStageCount] = {};
    DWORD savedSampler_[kSamplerCount] = {};
    D3DMATRIX savedWorld_{}, savedView_{}, savedProjection_{};
    IDirect3DBaseTexture9* savedTexture_ = nullptr;
    DWORD savedFvf_ = 0;
    IDirect3DVertexBuffer9* savedStream_ = nullptr;
    UINT savedStreamOffset_ = 0, savedStreamStride_ = 0;
    IDirect3DIndexBuffer9* savedIndices_ = nullptr;
};

void Sprite::saveState() {
    for (size_t i = 0; i < kCommonCount; ++i) device_->GetRenderState(kCommonRenderStates[i].state, &savedCommon_[i]);
    for (size_t i = 0; i < kAlphaCount; ++i) device_->GetRenderState(kAlphaRenderStates[i], &savedAlpha_[i]);
    for (size_t i = 0; i < kStageCount; ++i)
        device_->GetTextureStageState(kStageStates[i].stage, kStageStates[i].state, &savedStage_[i]);
    for (size_t i = 0; i < kSamplerCount; ++i) device_->GetSamplerState(0, kSamplerStates[i].state, &savedSampler_[i]);
    device_->GetTransform(D3DTS_WORLD, &savedWorld_);
    device_->GetTransform(D3DTS_VIEW, &savedView_);
    device_->GetTransform(D3DTS_PROJECTION, &savedProjection_);
    savedTexture_ = nullptr;
    if (FAILED(device_->GetTexture(0, &savedTexture_))) savedTexture_ = nullptr;
    if (FAILED(device_->GetFVF(&savedFvf_))) savedFvf_ = 0;
    savedStream_ = nullptr;
    if (FAILED(device_->GetStreamSource(0, &savedStream_, &savedStreamOffset_, &savedStreamStride_))) {
        savedStream_ = nullptr;
        savedStreamOffset_ = savedStreamStride_ = 0;
    }
    savedIndices_ = nullptr;
    if (FAILED(device_->GetIndices(&savedIndices_))) savedIndices_ = nullptr;
    saved_ = true;
}

void Sprite::restoreState() {
    if (!saved_) return;
    for (size_t i = 0; i < kCommonCount; ++i) device_->SetRenderState(kCommonRenderStates[i].state, savedCommon_[i]);
    for (size_t i = 0; i < kAlphaCount; ++i) device_->SetRenderState(kAlphaRenderStates[i], savedAlpha_[i]);
    for (size_t i = 0; i < kStageCount; ++i)
        device_->SetTextureStageState(kStageStates[i].stage, kStageStates[i].state, savedStage_[i]);
    for (size_t i = 0; i < kSamplerCount; ++i) device_->SetSamplerState(0, kSamplerStates[i].state, savedSampler_[i]);
    device_->SetTransform(D3DTS_WORLD, &savedWorld_);
    device_->SetTransform(D3DTS_VIEW, &savedView_);
    device_->SetTransform(D3DTS_PROJECTION, &savedProjection_);
    device_->SetTexture(0, savedTexture_);
    device_->SetFVF(savedFvf_);
    device_->SetStreamSource(0, savedStream_, savedStreamOffset_, savedStreamStride_);
    device_->SetIndices(savedIndices_);
    releaseSaved();
}

void Sprite::setStates() {
    for (const RenderStateValue& s : kCommonRenderStates) device_->SetRenderState(s.state, s.value);
    if (flags_ & D3DXSPRITE_ALPHABLEND)
        for (const RenderStateValue& s : kBlendRenderStates) device_->SetRenderState(s.state, s.value);
    else
        for (const RenderStateValue& s : kOpaqueRenderStates) device_->SetRenderState(s.state, s.value);
    for (const StageStateValue& s : kStageStates) device_->SetTextureStageState(s.stage, s.state, s.value);
    for (const SamplerStateValue& s : kSamplerStates)
        device_->SetSamplerState(0, s.state, s.state == D3DSAMP_MIPFILTER ? mipFilter_ : s.value);
}

void Sprite::setScreenTransforms() {
    D3DVIEWPORT9 vp{};
    if (FAILED(device_->GetViewport(&vp))) vp = D3DVIEWPORT9{};
    float width = vp.Width ? float(vp.Width) : 1.0f;
    float height = vp.Height ? float(vp.Height) : 1.0f;
    float left = float(vp.X) + 0.5f;
    float top = float(vp.Y) + 0.5f;
    D3DXMATRIX projection;
    D3DXMatrixOrthoOffCenterLH(&projection, left, left + width, top + height, top, 0.0f, 1.0f);
    D3DXMATRIX identity = IdentityMatrix();
    device_->SetTransform(D3DTS_VIEW, &identity);
    device_->SetTransform(D3DTS_PROJECTION, &projection);
}

HRESULT Sprite::Begin(DWORD Flags) {
    if (lost_ || begun_) return D3DERR_INVALIDCALL;
    flags_ = Flags;
    if (!(flags_ & D3DXSPRITE_DONOTSAVESTATE)) saveState();
    if (!(flags_ & D3DXSPRITE_DONOTMODIFY_RENDERSTATE)) setStates();
    if (flags_ & D3DXSPRITE_OBJECTSPACE) {
        if (FAILED(device_->GetTransform(D3DTS_WORLD, &objectWorld_))) objectWorld_ = IdentityMatrix();
    } else {
        setScreenTransforms();
    }
    begun_ = true;
    return D3D_OK;
}

HRESULT Sprite::Draw(IDirect3DTexture9* pTexture, const RECT* pSrcRect, const D3DXVECTOR3* pCenter,
                     const D3DXVECTOR3* pPosition, D3DCOLOR Color) {
    if (!begun_ || !pTexture) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc{};
    if (FAILED(pTexture->GetLevelDesc(0, &desc)) || desc.Width == 0 || desc.Height == 0) return D3DERR_INVALIDCALL;
    RECT src = pSrcRect ? *pSrcRect : RECT{0, 0, LONG(desc.Width), LONG(desc.Height)};
    D3DXVECTOR3 centre = pCenter ? *pCenter : D3DXVECTOR3();
    D3DXVECTOR3 position = pPosition ? *pPosition : D3DXVECTOR3();

    const float x0 = position.x - centre.x;
    const float y0 = position.y - centre.y;
    const float x1 = x0 + float(src.right - src.left);
    const float y1 = y0 + float(src.bottom - src.top);
    const float z = position.z - centre.z;
    if (desc.Width != sizeFor_[0] || desc.Height != sizeFor_[1]) {
        // A quotient for the last size asked (a batch draws one texture).
        sizeFor_[0] = desc.Width;
        sizeFor_[1] = desc.Height;
        inverseSize_[0] = 1.0f / float(desc.Width);
        inverseSize_[1] = 1.0f / float(desc.Height);
    }
    const float invW = inverseSize_[0], invH = inverseSize_[1];
    const float u0 = float(src.left) * invW;
    const float v0 = float(src.top) * invH;
    const float u1 = float(src.right) * invW;
    const float v1 = float(src.bottom) * invH;
    const size_t at = queue_.size() * perQuad_;
    try {
        if (vertices_.size() < at + 6) vertices_.resize(std::max(at + 6, vertices_.size() * 2));
        queue_.emplace_back(pTexture, transform_);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Clockwise on screen (y down): tl, tr, br and tl, br, bl. Each vertex
    // is written from the values, not copied from one just written (a load
    // of what several narrower stores just wrote waits for them).
    SpriteVertex* v = vertices_.data() + at;
    const SpriteVertex tl{x0, y0, z, Color, u0, v0}, br{x1, y1, z, Color, u1, v1};
    const SpriteVertex tr{x1, y0, z, Color, u1, v0}, bl{x0, y1, z, Color, u0, v1};
    v[0] = tl;
    v[1] = tr;
    v[2] = br;
    if (quadList_) {
        v[3] = bl;
    } else {
        v[3] = tl;
        v[4] = br;
        v[5] = bl;
    }
    pTexture->AddRef();
    return D3D_OK;
}

HRESULT Sprite::Flush() {
    if (!begun_) return D3DERR_INVALIDCALL;
    if (queue_.empty()) return D3D_OK;
    HRESULT result = D3D_OK;
    device_->SetFVF(kSpriteFvf);
    size_t first = 0;
    while (first < queue_.size()) {
        // A run of quads with one texture and one transform goes in one draw.
        const QueuedQuad& head = queue_[first];
        size_t end = first + 1;
        while (end < queue_.size() && queue_[end].texture == head.texture &&
               std::memcmp(&queue_[end].transform, &head.transform, sizeof(D3DMATRIX)) == 0)
            ++end;
        device_->SetTexture(0, head.texture);
        if (flags_ & D3DXSPRITE_OBJECTSPACE) {
            D3DXMATRIX world;
            D3DXMatrixMultiply(&world, &head.transform, &objectWorld_);
            device_->SetTransform(D3DTS_WORLD, &world);
        } else {
            device_->SetTransform(D3DTS_WORLD, &head.transform);
        }
        const SpriteVertex* run = vertices_.data() + first * perQuad_;
        const HRESULT hr =
            quadList_ ? quadList_->DrawQuadListUP(UINT(end - first), run, sizeof(SpriteVertex))
                      : device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT((end - first) * 2), run, sizeof(SpriteVertex));
        if (FAILED(hr)) result = hr;
        first = end;
    }
    discardQueue();
    return result;
}

HRESULT Sprite::End() {
    if (!begun_) return D3DERR_INVALIDCALL;
    HRESULT hr = Flush();
    restoreState();
    begun_ = false;
    return hr;
}

}  // namespace

HRESULT D3DXCreateSprite(IDirect3DDevice9* pDevice, ID3DXSprite** ppSprite) {
    if (!ppSprite) return D3DERR_INVALIDCALL;
    *ppSprite = nullptr;
    if (!pDevice) return D3DERR_INVALIDCALL;
    try {
        *ppSprite = new Sprite(pDevice);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return D3D_OK;
}
