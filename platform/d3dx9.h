// D3DX 9 as the engine uses it: maths, box meshes, picture loading and
// saving, sprite batches and fonts. Written over the public IDirect3DDevice9
// interface only, so it works on any device behind that interface.
#pragma once

#include "platform/d3d9.h"

// ---- results and constants -----------------------------------------------
constexpr HRESULT D3DXERR_INVALIDDATA = static_cast<HRESULT>(0x88760B59u);
// The top bit is set, and that is the HRESULT failure bit, so FAILED() is true for this code as
// for the one above.
constexpr HRESULT D3DXERR_INVALIDMESH = static_cast<HRESULT>(0x88760B54u);

// These three sentinels sit at the very top of the UINT range, far above D3DX_MAX_IMAGE_SIDE, so
// they cannot be mistaken for a real side. Test for them before a limit check or any arithmetic.
constexpr UINT D3DX_DEFAULT = 0xFFFFFFFFu;
constexpr UINT D3DX_DEFAULT_NONPOW2 = 0xFFFFFFFEu;
constexpr UINT D3DX_FROM_FILE = 0xFFFFFFFDu;

// The values 1 to 5 are numbers, not bits: LINEAR (3) is not NONE | POINT. Compare the low part as
// a whole, and OR in the flags from 0x10000 up, so TRIANGLE with DITHER is 0x80004.
constexpr DWORD D3DX_FILTER_NONE = 1;
constexpr DWORD D3DX_FILTER_POINT = 2;
constexpr DWORD D3DX_FILTER_LINEAR = 3;
constexpr DWORD D3DX_FILTER_TRIANGLE = 4;
constexpr DWORD D3DX_FILTER_BOX = 5;
constexpr DWORD D3DX_FILTER_MIRROR_U = 0x10000;
constexpr DWORD D3DX_FILTER_MIRROR_V = 0x20000;
constexpr DWORD D3DX_FILTER_MIRROR_W = 0x40000;
constexpr DWORD D3DX_FILTER_MIRROR = 0x70000;
constexpr DWORD D3DX_FILTER_DITHER = 0x80000;

// Largest picture side the loader accepts (the device's texture limit).
constexpr UINT D3DX_MAX_IMAGE_SIDE = 8192;

enum D3DXIMAGE_FILEFORMAT : uint32_t {
    D3DXIFF_BMP = 0,
    D3DXIFF_JPG = 1,
    D3DXIFF_TGA = 2,
    D3DXIFF_PNG = 3,
    D3DXIFF_DDS = 4,
    D3DXIFF_PPM = 5,
    D3DXIFF_DIB = 6,
    D3DXIFF_HDR = 7,
    D3DXIFF_PFM = 8,
};

// Describes the picture as stored in the source data, which can differ from the size and format of
// the texture made from it.
struct D3DXIMAGE_INFO {
    UINT Width;
    UINT Height;
    UINT Depth;
    UINT MipLevels;
    D3DFORMAT Format;
    D3DRESOURCETYPE ResourceType;
    D3DXIMAGE_FILEFORMAT ImageFileFormat;
};

// ---- maths -----------------------------------------------------------------
struct D3DXVECTOR2 {
    float x, y;
};

// Adds no data to D3DVECTOR, so an array of these is still packed float triples. A plain local
// starts at zero, whereas D3DXVECTOR2 and D3DXVECTOR4 have no constructor and stay uninitialised
// unless written with braces.
struct D3DXVECTOR3 : D3DVECTOR {
    D3DXVECTOR3() : D3DVECTOR{0, 0, 0} {}
    D3DXVECTOR3(float x_, float y_, float z_) : D3DVECTOR{x_, y_, z_} {}
};

struct D3DXVECTOR4 {
    float x, y, z, w;
};

struct D3DXMATRIX : D3DMATRIX {
    // Gives sixteen zeros, not the identity; call D3DXMatrixIdentity before using a fresh matrix
    // as a neutral transform.
    D3DXMATRIX() : D3DMATRIX{} {}
    D3DXMATRIX(const D3DMATRIX& m) : D3DMATRIX(m) {}
};

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* pOut);
// fovy is the full vertical angle in radians. Depth zn maps to 0 and zf to 1, so the two must
// differ. With fovy of pi/2 and Aspect 2, y is scaled by 1 and x by 0.5.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, float fovy, float Aspect, float zn, float zf);
// For pixel coordinates with y running down, pass the height as b and 0 as t. Each pair of bounds
// must differ, since their difference is a divisor.
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* pOut, float l, float r, float b, float t, float zn, float zf);
// pUp need not be perpendicular to the view direction, but must not be parallel to it: the side
// axis is their cross product, which would then be zero.
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt,
                               const D3DXVECTOR3* pUp);
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* pOut, float Angle);
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* pOut, float Angle);
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* pOut, float Angle);
// The turns apply as roll about z, then pitch about x, then yaw about y, the reverse of the
// argument order.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* pOut, float Yaw, float Pitch, float Roll);
D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* pOut, float sx, float sy, float sz);
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* pOut, float x, float y, float z);
// Vectors are rows, so the product applies pM1 first and pM2 second: world times view times
// projection.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2);
// Returns null for a matrix that has no inverse, so check the result before chaining it.
// pDeterminant may be null.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* pOut, float* pDeterminant, const D3DXMATRIX* pM);
D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM);
D3DXMATRIX* D3DXMatrixTransformation2D(D3DXMATRIX* pOut, const D3DXVECTOR2* pScalingCenter, float ScalingRotation,
                                       const D3DXVECTOR2* pScaling, const D3DXVECTOR2* pRotationCenter,
                                       float Rotation, const D3DXVECTOR2* pTranslation);
// Treats the point as having w = 1 and divides by the resulting w, so translation and projection
// both take effect.
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM);
// Uses w = 0, so translation drops out. Under uneven scaling, surface normals need the inverse
// transpose of the matrix instead.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM);
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV);
D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2);
float D3DXVec3Dot(const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2);
float D3DXVec3Length(const D3DXVECTOR3* pV);

// ---- buffers and meshes ----------------------------------------------------
class ID3DXBuffer : public IUnknown {
public:
    // The memory belongs to the buffer and goes away with its last reference, so copy out what
    // must outlive Release().
    virtual void* GetBufferPointer() = 0;
    virtual DWORD GetBufferSize() = 0;
};
HRESULT D3DXCreateBuffer(DWORD NumBytes, ID3DXBuffer** ppBuffer);

constexpr DWORD D3DXMESH_32BIT = 0x001;
// Two bits, 0x020 for vertices and 0x200 for indices; a nonzero AND does not prove that both are
// set.
constexpr DWORD D3DXMESH_MANAGED = 0x220;  // vertex and index buffers in the managed pool

// Counts are in triangles, so index positions are three times as large: FaceStart 4 with FaceCount
// 2 covers indices 12 to 17.
struct D3DXATTRIBUTERANGE {
    DWORD AttribId;
    DWORD FaceStart;
    DWORD FaceCount;
    DWORD VertexStart;
    DWORD VertexCount;
};

class ID3DXMesh : public IUnknown {
public:
    virtual HRESULT DrawSubset(DWORD AttribId) = 0;
    virtual DWORD GetNumFaces() = 0;
    virtual DWORD GetNumVertices() = 0;
    virtual DWORD GetFVF() = 0;
    virtual DWORD GetNumBytesPerVertex() = 0;
    virtual DWORD GetOptions() = 0;
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    virtual HRESULT CloneMeshFVF(DWORD Options, DWORD FVF, IDirect3DDevice9* pDevice, ID3DXMesh** ppCloneMesh) = 0;
    // Hands out a counted reference, as does GetIndexBuffer; the caller must Release() it.
    virtual HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** ppVB) = 0;
    virtual HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** ppIB) = 0;
    virtual HRESULT LockVertexBuffer(DWORD Flags, void** ppData) = 0;
    virtual HRESULT UnlockVertexBuffer() = 0;
    // Indices are 32-bit when GetOptions() has D3DXMESH_32BIT and 16-bit otherwise, so choose the
    // pointer type from that. Pair each successful lock with an unlock before drawing.
    virtual HRESULT LockIndexBuffer(DWORD Flags, void** ppData) = 0;
    virtual HRESULT UnlockIndexBuffer() = 0;
    virtual HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* pAttribTable, DWORD* pAttribTableSize) = 0;
};

// Position, normal and one two-float coordinate set give 12 + 12 + 8 = 32 bytes.
UINT D3DXGetFVFVertexSize(DWORD FVF);
HRESULT D3DXCreateBox(IDirect3DDevice9* pDevice, float Width, float Height, float Depth, ID3DXMesh** ppMesh,
                      ID3DXBuffer** ppAdjacency);
HRESULT D3DXComputeNormals(ID3DXMesh* pMesh, const DWORD* pAdjacency);

// ---- pictures ----------------------------------------------------------------
HRESULT D3DXGetImageInfoFromFileInMemory(const void* pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO* pSrcInfo);
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, const void* pSrcData, UINT SrcDataSize,
                                            UINT Width, UINT Height, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                            D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                            D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                            IDirect3DTexture9** ppTexture);
HRESULT D3DXSaveSurfaceToFileInMemory(ID3DXBuffer** ppDestBuf, D3DXIMAGE_FILEFORMAT DestFormat,
                                      IDirect3DSurface9* pSrcSurface, const PALETTEENTRY* pSrcPalette,
                                      const RECT* pSrcRect);

// ---- sprite batch ------------------------------------------------------------
constexpr DWORD D3DXSPRITE_DONOTSAVESTATE = 1;
constexpr DWORD D3DXSPRITE_DONOTMODIFY_RENDERSTATE = 2;
constexpr DWORD D3DXSPRITE_OBJECTSPACE = 4;
constexpr DWORD D3DXSPRITE_BILLBOARD = 8;
constexpr DWORD D3DXSPRITE_ALPHABLEND = 16;
constexpr DWORD D3DXSPRITE_SORT_TEXTURE = 32;

// Draw calls go between Begin and End and may be queued until Flush or End, so drawing order
// against other device calls is settled there, not at Draw.
class ID3DXSprite : public IUnknown {
public:
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    virtual HRESULT GetTransform(D3DXMATRIX* pTransform) = 0;
    virtual HRESULT SetTransform(const D3DXMATRIX* pTransform) = 0;
    virtual HRESULT Begin(DWORD Flags) = 0;
    virtual HRESULT Draw(IDirect3DTexture9* pTexture, const RECT* pSrcRect, const D3DXVECTOR3* pCenter,
                         const D3DXVECTOR3* pPosition, D3DCOLOR Color) = 0;
    virtual HRESULT Flush() = 0;
    virtual HRESULT End() = 0;
    // Call before the device is reset, and OnResetDevice after it succeeds, so that resources tied
    // to the device do not block the reset.
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;
};
HRESULT D3DXCreateSprite(IDirect3DDevice9* pDevice, ID3DXSprite** ppSprite);

// ---- font --------------------------------------------------------------------
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE OUT_TT_PRECIS = 4;
constexpr BYTE DEFAULT_QUALITY = 0;

// DT_TOP and DT_LEFT are zero and cannot be tested with &; they hold when no other alignment bit
// is set. Centring one line both ways is 0x1 | 0x4 | 0x20 = 0x25.
constexpr DWORD DT_TOP = 0x0;
constexpr DWORD DT_LEFT = 0x0;
constexpr DWORD DT_CENTER = 0x1;
constexpr DWORD DT_RIGHT = 0x2;
constexpr DWORD DT_VCENTER = 0x4;
constexpr DWORD DT_BOTTOM = 0x8;
constexpr DWORD DT_WORDBREAK = 0x10;
constexpr DWORD DT_SINGLELINE = 0x20;
constexpr DWORD DT_EXPANDTABS = 0x40;
constexpr DWORD DT_NOCLIP = 0x100;
constexpr DWORD DT_CALCRECT = 0x400;

struct D3DXFONT_DESCA {
    INT Height;
    UINT Width;
    UINT Weight;
    UINT MipLevels;
    BOOL Italic;
    BYTE CharSet;
    BYTE OutputPrecision;
    BYTE Quality;
    BYTE PitchAndFamily;
    // Room for 31 characters and the terminating zero.
    char FaceName[32];
};

class ID3DXFont : public IUnknown {
public:
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    virtual HRESULT GetDescA(D3DXFONT_DESCA* pDesc) = 0;
    // A Count of -1 means pString is zero-terminated. pRect is not const because DT_CALCRECT
    // writes the measured size back to it instead of drawing.
    virtual INT DrawTextA(ID3DXSprite* pSprite, const char* pString, INT Count, RECT* pRect, DWORD Format,
                          D3DCOLOR Color) = 0;
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;
};
HRESULT D3DXCreateFontIndirectA(IDirect3DDevice9* pDevice, const D3DXFONT_DESCA* pDesc, ID3DXFont** ppFont);
