// D3DX meshes: the box builder, format conversion by cloning, vertex normals
// and subset drawing. Vertex and index data live in buffers made by the
// device (CreateVertexBuffer / CreateIndexBuffer), so any device serves.
#include "platform/d3dx/d3dx_mesh.h"

#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <vector>

#include "platform/fvf_layout.h"

using platform::DescribeFvf;
using platform::FvfLayout;

namespace {

// Pool bits of the mesh options.
constexpr DWORD kVbSystemMem = 0x010;
constexpr DWORD kVbManaged = 0x020;
constexpr DWORD kIbSystemMem = 0x100;
constexpr DWORD kIbManaged = 0x200;

// The managed bit is tested first, so it wins when both bits are set; with neither set the buffer
// goes to the default pool. Create calls this once for each buffer, so the vertex and index data
// of one mesh can sit in different pools.
D3DPOOL PoolOf(DWORD options, DWORD managedBit, DWORD systemBit) {
    if (options & managedBit) return D3DPOOL_MANAGED;
    if (options & systemBit) return D3DPOOL_SYSTEMMEM;
    return D3DPOOL_DEFAULT;
}

// Owns one vertex buffer, one index buffer and a reference on the device. The constructor is
// private, so a mesh is made through Create and is handed out only once both buffers exist. The
// attribute table starts empty, and until setAttributeTable fills it DrawSubset finds nothing to
// draw.
class Mesh final : public RefCounted<ID3DXMesh> {
public:
    // Makes the buffers on `device`; the contents are left as the device gives them.
    static HRESULT Create(IDirect3DDevice9* device, DWORD faces, DWORD vertices, DWORD options, DWORD fvf,
                          Mesh** out) {
        *out = nullptr;
        const FvfLayout layout = DescribeFvf(fvf);
        // A vertex format without a position is refused here, which lets the code below treat
        // offset 0 of a vertex as its position.
        if (!device || faces == 0 || vertices == 0 || !layout.valid || layout.positionSize == 0)
            return D3DERR_INVALIDCALL;
        bool is32 = (options & D3DXMESH_32BIT) != 0;
        // 16-bit indices reach 0 to 65535, so exactly 0x10000 vertices still fit and one more
        // needs D3DXMESH_32BIT. CloneMeshFVF relies on this limit when it narrows indices.
        if (!is32 && vertices > 0x10000) return D3DERR_INVALIDCALL;
        // The sizes are worked out in 64 bits because the device takes 32-bit byte counts. For
        // example, 400,000,000 faces with 32-bit indices need 4,800,000,000 bytes, which would
        // wrap to a small size in 32 bits and pass unnoticed.
        uint64_t vbBytes = uint64_t(vertices) * layout.size;
        uint64_t ibBytes = uint64_t(faces) * 3 * (is32 ? 4 : 2);
        if (vbBytes > 0xFFFFFFFFu || ibBytes > 0xFFFFFFFFu) return D3DERR_INVALIDCALL;

        Mesh* mesh = new (std::nothrow) Mesh(device, faces, vertices, options, fvf, layout.size);
        if (!mesh) return E_OUTOFMEMORY;
        HRESULT hr = device->CreateVertexBuffer(static_cast<UINT>(vbBytes), 0, fvf,
                                                PoolOf(options, kVbManaged, kVbSystemMem), &mesh->vb_, nullptr);
        if (SUCCEEDED(hr))
            hr = device->CreateIndexBuffer(static_cast<UINT>(ibBytes), 0, is32 ? D3DFMT_INDEX32 : D3DFMT_INDEX16,
                                           PoolOf(options, kIbManaged, kIbSystemMem), &mesh->ib_, nullptr);
        // A device that reports success but leaves a buffer pointer null counts as a failure too,
        // and the caller then gets D3DERR_INVALIDCALL instead of a success code. The destructor
        // copes with a mesh that has only one of its buffers.
        if (FAILED(hr) || !mesh->vb_ || !mesh->ib_) {
            mesh->Release();
            return FAILED(hr) ? hr : D3DERR_INVALIDCALL;
        }
        *out = mesh;
        return D3D_OK;
    }

    // Turns an allocation failure into false, so that callers can release the mesh and return
    // E_OUTOFMEMORY without an exception leaving the API.
    bool setAttributeTable(const std::vector<D3DXATTRIBUTERANGE>& table) {
        try {
            table_ = table;
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    const std::vector<D3DXATTRIBUTERANGE>& attributeTable() const { return table_; }

    // Draws the first table entry with this id and stops there, so an attribute is expected to
    // have a single range. The vertex format, stream 0 and indices set here stay set on the device
    // afterwards.
    HRESULT DrawSubset(DWORD AttribId) override {
        for (const D3DXATTRIBUTERANGE& range : table_) {
            if (range.AttribId != AttribId) continue;
            if (range.FaceCount == 0) return D3D_OK;
            device_->SetFVF(fvf_);
            device_->SetStreamSource(0, vb_, 0, stride_);
            device_->SetIndices(ib_);
            // FaceStart counts triangles while the device wants a start index, hence the factor 3:
            // a range starting at face 4 begins at index 12.
            return device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, range.VertexStart, range.VertexCount,
                                                 range.FaceStart * 3, range.FaceCount);
        }
        return D3D_OK;  // no faces carry this attribute: nothing to draw
    }
    DWORD GetNumFaces() override { return faces_; }
    DWORD GetNumVertices() override { return vertices_; }
    DWORD GetFVF() override { return fvf_; }
    DWORD GetNumBytesPerVertex() override { return stride_; }
    DWORD GetOptions() override { return options_; }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override {
        if (!ppDevice) return D3DERR_INVALIDCALL;
        // The reference added here belongs to the caller, who must release it. The two buffer
        // getters below follow the same rule.
        device_->AddRef();
        *ppDevice = device_;
        return D3D_OK;
    }
    HRESULT CloneMeshFVF(DWORD Options, DWORD FVF, IDirect3DDevice9* pDevice, ID3DXMesh** ppCloneMesh) override;
    HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** ppVB) override {
        if (!ppVB) return D3DERR_INVALIDCALL;
        vb_->AddRef();
        *ppVB = vb_;
        return D3D_OK;
    }
    HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** ppIB) override {
        if (!ppIB) return D3DERR_INVALIDCALL;
        ib_->AddRef();
        *ppIB = ib_;
        return D3D_OK;
    }
    HRESULT LockVertexBuffer(DWORD Flags, void** ppData) override {
        if (!ppData) return D3DERR_INVALIDCALL;
        // Offset 0 with size 0 is the Direct3D way to lock the whole buffer.
        return vb_->Lock(0, 0, ppData, Flags);
    }
    HRESULT UnlockVertexBuffer() override { return vb_->Unlock(); }
    HRESULT LockIndexBuffer(DWORD Flags, void** ppData) override {
        if (!ppData) return D3DERR_INVALIDCALL;
        return ib_->Lock(0, 0, ppData, Flags);
    }
    HRESULT UnlockIndexBuffer() override { return ib_->Unlock(); }
    // Either pointer may be null, so a caller can ask for the count first and then pass an array
    // of that length. The size is output only: its incoming value is not read, and the array must
    // have room for the whole table.
    HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* pAttribTable, DWORD* pAttribTableSize) override {
        if (pAttribTable)
            for (size_t i = 0; i < table_.size(); ++i) pAttribTable[i] = table_[i];
        if (pAttribTableSize) *pAttribTableSize = static_cast<DWORD>(table_.size());
        return D3D_OK;
    }

private:
    Mesh(IDirect3DDevice9* device, DWORD faces, DWORD vertices, DWORD options, DWORD fvf, DWORD stride)
        : device_(device), faces_(faces), vertices_(vertices), options_(options), fvf_(fvf), stride_(stride) {
        device_->AddRef();
    }
    ~Mesh() override {
        // Either buffer can be null here when Create gave up halfway.
        if (vb_) vb_->Release();
        if (ib_) ib_->Release();
        device_->Release();
    }

    IDirect3DDevice9* device_;
    IDirect3DVertexBuffer9* vb_ = nullptr;
    IDirect3DIndexBuffer9* ib_ = nullptr;
    DWORD faces_, vertices_, options_, fvf_, stride_;
    std::vector<D3DXATTRIBUTERANGE> table_;
};

// Locks both buffers of a mesh for the lifetime of the object.
class MeshData {
public:
    MeshData(ID3DXMesh* mesh, DWORD flags) : mesh_(mesh) {
        // A failed lock is recorded as a null pointer. That drives both ok() and the destructor,
        // which unlocks just the buffers that were really locked.
        if (FAILED(mesh->LockVertexBuffer(flags, &vertices_))) vertices_ = nullptr;
        if (FAILED(mesh->LockIndexBuffer(flags, &indices_))) indices_ = nullptr;
        is32_ = (mesh->GetOptions() & D3DXMESH_32BIT) != 0;
        stride_ = mesh->GetNumBytesPerVertex();
    }
    ~MeshData() {
        if (vertices_) mesh_->UnlockVertexBuffer();
        if (indices_) mesh_->UnlockIndexBuffer();
    }
    // A copy would unlock the same buffers a second time.
    MeshData(const MeshData&) = delete;
    MeshData& operator=(const MeshData&) = delete;

    bool ok() const { return vertices_ && indices_; }
    // The index is widened before the multiplication so that the byte offset is not computed in 32
    // bits.
    uint8_t* vertex(DWORD i) const { return static_cast<uint8_t*>(vertices_) + size_t(i) * stride_; }
    DWORD index(size_t i) const {
        return is32_ ? static_cast<const uint32_t*>(indices_)[i] : static_cast<const uint16_t*>(indices_)[i];
    }
    void* rawIndices() const { return indices_; }
    bool is32() const { return is32_; }

private:
    ID3DXMesh* mesh_;
    void* vertices_ = nullptr;
    void* indices_ = nullptr;
    bool is32_ = false;
    DWORD stride_ = 0;
};

// Expects three floats at the very start of the vertex. They are copied out bytewise, so the
// vertex address needs no particular alignment.
D3DXVECTOR3 PositionAt(const uint8_t* vertex) {
    float p[3];
    std::memcpy(p, vertex, sizeof p);
    return D3DXVECTOR3(p[0], p[1], p[2]);
}

// The comparison is exact, with no tolerance: corners that differ by a rounding error count as
// separate points, and a NaN coordinate matches nothing, not even itself.
bool SamePosition(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Copies one element: the common prefix of the two sizes, the rest zero.
void CopyElement(uint8_t* dst, int dstOffset, UINT dstSize, const uint8_t* src, int srcOffset, UINT srcSize) {
    // A negative offset means that the format lacks the element. If the target lacks it there is
    // nothing to write; if only the source lacks it, the target element stays zeroed.
    if (dstOffset < 0) return;
    std::memset(dst + dstOffset, 0, dstSize);
    if (srcOffset < 0) return;
    // Going from two texture coordinates to three copies 8 bytes and leaves the third coordinate
    // 0; going from three to two drops the last one.
    std::memcpy(dst + dstOffset, src + srcOffset, srcSize < dstSize ? srcSize : dstSize);
}

// Converts by building a second mesh with the same face and vertex counts and copying element by
// element. Vertex order and face order are kept, which is why indices and attribute table carry
// over unchanged.
HRESULT Mesh::CloneMeshFVF(DWORD Options, DWORD FVF, IDirect3DDevice9* pDevice, ID3DXMesh** ppCloneMesh) {
    if (!ppCloneMesh) return D3DERR_INVALIDCALL;
    *ppCloneMesh = nullptr;
    if (!pDevice) return D3DERR_INVALIDCALL;
    const FvfLayout from = DescribeFvf(fvf_), to = DescribeFvf(FVF);
    if (!from.valid || !to.valid) return D3DERR_INVALIDCALL;

    Mesh* clone = nullptr;
    HRESULT hr = Create(pDevice, faces_, vertices_, Options, FVF, &clone);
    if (FAILED(hr)) return hr;
    {
        // Both locks last until the end of this block, so the clone is already unlocked when it is
        // handed to the caller.
        MeshData src(this, D3DLOCK_READONLY);
        MeshData dst(clone, 0);
        if (!src.ok() || !dst.ok()) {
            clone->Release();
            return D3DERR_INVALIDCALL;
        }
        for (DWORD v = 0; v < vertices_; ++v) {
            const uint8_t* s = src.vertex(v);
            uint8_t* d = dst.vertex(v);
            // Elements are matched by meaning, not by offset, and their bytes are copied without
            // conversion. A diffuse colour the source lacks becomes 0, which is transparent black.
            CopyElement(d, 0, to.positionSize, s, 0, from.positionSize);
            CopyElement(d, to.normal, 12, s, from.normal, 12);
            CopyElement(d, to.pointSize, 4, s, from.pointSize, 4);
            CopyElement(d, to.diffuse, 4, s, from.diffuse, 4);
            CopyElement(d, to.specular, 4, s, from.specular, 4);
            // Texture coordinate sets beyond those of the source are passed with offset -1 and so
            // come out as zeros.
            for (int t = 0; t < to.texCount; ++t)
                CopyElement(d, to.tex[t], 4 * UINT(to.texDim[t]), s, t < from.texCount ? from.tex[t] : -1,
                            t < from.texCount ? 4 * UINT(from.texDim[t]) : 0);
        }
        size_t count = size_t(faces_) * 3;
        for (size_t i = 0; i < count; ++i) {
            // Source and clone may use different index widths. Narrowing to 16 bits keeps any
            // index below the vertex count intact, because Create refuses a 16-bit mesh with more
            // than 0x10000 vertices.
            DWORD index = src.index(i);
            if (dst.is32())
                static_cast<uint32_t*>(dst.rawIndices())[i] = index;
            else
                static_cast<uint16_t*>(dst.rawIndices())[i] = static_cast<uint16_t>(index);
        }
    }
    if (!clone->setAttributeTable(table_)) {
        clone->Release();
        return E_OUTOFMEMORY;
    }
    *ppCloneMesh = clone;
    return D3D_OK;
}

// Describes one side of the box by its outward normal, its up direction and the order in which its
// corners are emitted.
struct BoxFace {
    float normal[3];
    float up[3];
    int corners[4];  // TL, TR, BR, BL of d3dx_mesh.h
};
// These values index kRight and kUp in D3DXCreateBox, so their order and the order of those two
// arrays must stay in step.
constexpr int kTopLeft = 0, kTopRight = 1, kBottomRight = 2, kBottomLeft = 3;
// Each row lists the corners in the same clockwise cycle and varies only the starting corner.
// Changing the start moves the texture on that face; breaking the cycle would flip or fold its two
// triangles.
const BoxFace kBoxFaces[6] = {
    {{-1, 0, 0}, {0, 1, 0}, {kBottomRight, kBottomLeft, kTopLeft, kTopRight}},  //
    {{0, 1, 0}, {0, 0, 1}, {kBottomLeft, kTopLeft, kTopRight, kBottomRight}},   //
    {{1, 0, 0}, {0, 1, 0}, {kTopLeft, kTopRight, kBottomRight, kBottomLeft}},   //
    {{0, -1, 0}, {0, 0, -1}, {kBottomLeft, kTopLeft, kTopRight, kBottomRight}}, //
    {{0, 0, 1}, {0, 1, 0}, {kBottomRight, kBottomLeft, kTopLeft, kTopRight}},   //
    {{0, 0, -1}, {0, 1, 0}, {kBottomLeft, kTopLeft, kTopRight, kBottomRight}},  //
};

}  // namespace

namespace platform::d3dx {

// Compares each edge with the edges of every other face until one matches, so the time grows with
// the square of the face count. It compares positions rather than indices because faces such as
// those of the box have their own vertices along a shared edge.
HRESULT ComputeAdjacency(ID3DXMesh* mesh, DWORD* adjacency) {
    if (!mesh || !adjacency) return D3DERR_INVALIDCALL;
    DWORD faces = mesh->GetNumFaces();
    MeshData data(mesh, D3DLOCK_READONLY);
    if (!data.ok()) return D3DERR_INVALIDCALL;
    auto corner = [&](DWORD face, int k) { return PositionAt(data.vertex(data.index(size_t(face) * 3 + k))); };
    for (DWORD f = 0; f < faces; ++f) {
        for (int e = 0; e < 3; ++e) {
            // Edge e runs from corner e to the next one, wrapping from 2 to 0, and its result goes
            // to slot 3 * f + e.
            D3DXVECTOR3 a = corner(f, e), b = corner(f, (e + 1) % 3);
            DWORD found = 0xFFFFFFFFu;
            // The search stops at the first match, so when more than two faces share an edge the
            // lowest-numbered other face is reported.
            for (DWORD g = 0; g < faces && found == 0xFFFFFFFFu; ++g) {
                if (g == f) continue;
                for (int k = 0; k < 3; ++k) {
                    D3DXVECTOR3 c = corner(g, k), d = corner(g, (k + 1) % 3);
                    // Neighbours with consistent winding run along the shared edge in opposite
                    // directions; the second test also accepts faces wound the other way. In a
                    // box, edge 2 of triangle (0, 1, 2) runs 2 to 0 and meets edge 0 of triangle
                    // (0, 2, 3), giving adjacency[2] = 1.
                    if ((SamePosition(a, d) && SamePosition(b, c)) || (SamePosition(a, c) && SamePosition(b, d))) {
                        found = g;
                        break;
                    }
                }
            }
            adjacency[size_t(f) * 3 + e] = found;
        }
    }
    return D3D_OK;
}

}  // namespace platform::d3dx

UINT D3DXGetFVFVertexSize(DWORD FVF) {
    const FvfLayout layout = DescribeFvf(FVF);
    // An invalid format yields 0, which callers can tell from a real vertex size.
    return layout.valid ? layout.size : 0;
}

HRESULT D3DXCreateBox(IDirect3DDevice9* pDevice, float Width, float Height, float Depth, ID3DXMesh** ppMesh,
                      ID3DXBuffer** ppAdjacency) {
    if (ppMesh) *ppMesh = nullptr;
    if (ppAdjacency) *ppAdjacency = nullptr;
    // Written as a negated comparison so that NaN is refused along with negative sizes. Zero is
    // accepted and gives a flat box.
    if (!pDevice || !ppMesh || !(Width >= 0.0f) || !(Height >= 0.0f) || !(Depth >= 0.0f))
        return D3DERR_INVALIDCALL;

    Mesh* mesh = nullptr;
    // Six sides with four vertices each make 24: the sides share no vertices, since each needs its
    // own normal at the corners. The options leave out D3DXMESH_32BIT, so the indices written
    // below are 16-bit.
    HRESULT hr = Mesh::Create(pDevice, 12, 24, D3DXMESH_MANAGED, D3DFVF_XYZ | D3DFVF_NORMAL, &mesh);
    if (FAILED(hr)) return hr;
    {
        MeshData data(mesh, 0);
        if (!data.ok()) {
            mesh->Release();
            return D3DERR_INVALIDCALL;
        }
        // Half extents, because the box is centred on the origin.
        const float half[3] = {Width / 2.0f, Height / 2.0f, Depth / 2.0f};
        // Corner signs along (right, up) for kTopLeft, kTopRight, kBottomRight, kBottomLeft.
        static const float kRight[4] = {-1, 1, 1, -1};
        static const float kUp[4] = {1, 1, -1, -1};
        uint16_t* indices = static_cast<uint16_t*>(data.rawIndices());
        for (int f = 0; f < 6; ++f) {
            const BoxFace& face = kBoxFaces[f];
            // Right as seen from outside: up x (viewing direction), viewing along -normal.
            D3DXVECTOR3 up(face.up[0], face.up[1], face.up[2]);
            // For the -X side, up is (0, 1, 0) and the view direction (1, 0, 0), so the cross
            // product gives right = (0, 0, -1).
            D3DXVECTOR3 view(-face.normal[0], -face.normal[1], -face.normal[2]);
            D3DXVECTOR3 right;
            D3DXVec3Cross(&right, &up, &view);
            const float r[3] = {right.x, right.y, right.z};
            for (int k = 0; k < 4; ++k) {
                int c = face.corners[k];
                float vertex[6];
                for (int axis = 0; axis < 3; ++axis) {
                    // Normal, right and up lie along different axes, so their signed sum is a
                    // corner with coordinates of 1 or -1, which is then scaled. The first corner
                    // of the -X side is bottom right: (-1, 0, 0) + (0, 0, -1) - (0, 1, 0) = (-1,
                    // -1, -1), placing vertex 0 at (-Width/2, -Height/2, -Depth/2).
                    vertex[axis] =
                        (face.normal[axis] + r[axis] * kRight[c] + face.up[axis] * kUp[c]) * half[axis];
                    vertex[3 + axis] = face.normal[axis];
                }
                std::memcpy(data.vertex(DWORD(f * 4 + k)), vertex, sizeof vertex);
            }
            // Side 2 has base 8 and the triangles (8, 9, 10) and (8, 10, 11).
            const uint16_t base = static_cast<uint16_t>(f * 4);
            const uint16_t tri[6] = {base, uint16_t(base + 1), uint16_t(base + 2),
                                     base, uint16_t(base + 2), uint16_t(base + 3)};
            std::memcpy(indices + f * 6, tri, sizeof tri);
        }
    }
    // A single range: attribute 0, faces 0 to 11, vertices 0 to 23.
    if (!mesh->setAttributeTable({D3DXATTRIBUTERANGE{0, 0, 12, 0, 24}})) {
        mesh->Release();
        return E_OUTOFMEMORY;
    }

    // Runs after the block above has unlocked the mesh, because ComputeAdjacency locks both
    // buffers itself. The mesh goes to the caller only after this step, so a failure here leaves
    // both outputs null.
    if (ppAdjacency) {
        ID3DXBuffer* adjacency = nullptr;
        hr = D3DXCreateBuffer(12 * 3 * sizeof(DWORD), &adjacency);
        if (SUCCEEDED(hr))
            hr = platform::d3dx::ComputeAdjacency(mesh, static_cast<DWORD*>(adjacency->GetBufferPointer()));
        if (FAILED(hr)) {
            if (adjacency) adjacency->Release();
            mesh->Release();
            return hr;
        }
        *ppAdjacency = adjacency;
    }
    *ppMesh = mesh;
    return D3D_OK;
}

// Angle-weighted vertex normals. Without adjacency each vertex takes the
// faces that use it; with adjacency, vertices at the same position on faces
// that are neighbours across an edge are smoothed together. Degenerate faces
// contribute nothing; a vertex no face contributes to gets the zero normal.
namespace {

// Works in three passes: vertices to be smoothed together are joined into groups, each face adds
// its weighted normal to the groups of its corners, and each vertex then receives the normalised
// sum of its group.
HRESULT ComputeNormals(ID3DXMesh* pMesh, const DWORD* pAdjacency) {
    if (!pMesh) return D3DERR_INVALIDCALL;
    const FvfLayout layout = DescribeFvf(pMesh->GetFVF());
    if (!layout.valid || layout.normal < 0 || layout.positionSize < 12)
        return D3DERR_INVALIDCALL;
    DWORD faces = pMesh->GetNumFaces();
    DWORD vertices = pMesh->GetNumVertices();
    MeshData data(pMesh, 0);
    if (!data.ok()) return D3DERR_INVALIDCALL;
    // All indices are checked before anything is written, since they later address the vertex data
    // as well as group and sum.
    for (size_t i = 0; i < size_t(faces) * 3; ++i)
        if (data.index(i) >= vertices) return D3DXERR_INVALIDMESH;

    // A disjoint-set forest: each vertex starts as its own root, and without adjacency it stays
    // that way.
    std::vector<DWORD> group(vertices);
    std::iota(group.begin(), group.end(), 0u);
    // Follows the links to the representative of a group, shortening the path on the way so that
    // later lookups stay quick.
    auto root = [&](DWORD v) {
        while (group[v] != v) v = group[v] = group[group[v]];
        return v;
    };
    if (pAdjacency) {
        for (DWORD f = 0; f < faces; ++f) {
            for (int e = 0; e < 3; ++e) {
                DWORD g = pAdjacency[size_t(f) * 3 + e];
                // Covers the 0xFFFFFFFF that marks an open edge as well as any other number that
                // is not a face.
                if (g >= faces) continue;
                // Takes both end points of edge e in turn, and joins each with the corners of the
                // neighbour that lie at the same position.
                for (int end = 0; end < 2; ++end) {
                    DWORD v = data.index(size_t(f) * 3 + (e + end) % 3);
                    D3DXVECTOR3 p = PositionAt(data.vertex(v));
                    for (int k = 0; k < 3; ++k) {
                        DWORD w = data.index(size_t(g) * 3 + k);
                        // Joining is transitive. At a box corner the three sides are neighbours in
                        // pairs, so their three vertices end up in one group and share one normal.
                        if (SamePosition(p, PositionAt(data.vertex(w)))) group[root(w)] = root(v);
                    }
                }
            }
        }
    }

    std::vector<D3DXVECTOR3> sum(vertices);
    for (DWORD f = 0; f < faces; ++f) {
        DWORD idx[3] = {data.index(size_t(f) * 3), data.index(size_t(f) * 3 + 1), data.index(size_t(f) * 3 + 2)};
        D3DXVECTOR3 p[3] = {PositionAt(data.vertex(idx[0])), PositionAt(data.vertex(idx[1])),
                            PositionAt(data.vertex(idx[2]))};
        D3DXVECTOR3 e1(p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z);
        D3DXVECTOR3 e2(p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z);
        D3DXVECTOR3 normal;
        // With clockwise winding this points outwards. On a 2 x 2 x 2 box the first triangle has
        // e1 = (0, 0, 2) and e2 = (0, 2, 2), and the product is (-4, 0, 0), along -X.
        D3DXVec3Cross(&normal, &e1, &e2);
        // Coincident or collinear corners span no area, so there is no direction to add.
        if (D3DXVec3Length(&normal) == 0.0f) continue;
        D3DXVec3Normalize(&normal, &normal);
        // Weighting by the corner's angle makes the result independent of how a flat side is
        // split: a right-angled corner cut by the diagonal gets two parts that add up to the same
        // 90 degrees as an uncut one.
        for (int k = 0; k < 3; ++k) {
            const D3DXVECTOR3& a = p[k];
            const D3DXVECTOR3& b = p[(k + 1) % 3];
            const D3DXVECTOR3& c = p[(k + 2) % 3];
            D3DXVECTOR3 u(b.x - a.x, b.y - a.y, b.z - a.z), w(c.x - a.x, c.y - a.y, c.z - a.z);
            D3DXVec3Normalize(&u, &u);
            D3DXVec3Normalize(&w, &w);
            float cosine = D3DXVec3Dot(&u, &w);
            // Rounding can push the dot product of two unit vectors slightly past 1 or -1, where
            // acos would return NaN.
            cosine = cosine > 1.0f ? 1.0f : (cosine < -1.0f ? -1.0f : cosine);
            float angle = std::acos(cosine);
            // Only the root's entry collects the sum, so the last pass must look it up through
            // root as well.
            D3DXVECTOR3& s = sum[root(idx[k])];
            s.x += normal.x * angle;
            s.y += normal.y * angle;
            s.z += normal.z * angle;
        }
    }
    for (DWORD v = 0; v < vertices; ++v) {
        D3DXVECTOR3 n;
        D3DXVec3Normalize(&n, &sum[root(v)]);
        float out[3] = {n.x, n.y, n.z};
        // Overwrites just the normal of each vertex; the other elements keep their values.
        std::memcpy(data.vertex(v) + layout.normal, out, sizeof out);
    }
    return D3D_OK;
}

}  // namespace

HRESULT D3DXComputeNormals(ID3DXMesh* pMesh, const DWORD* pAdjacency) {
    try {
        return ComputeNormals(pMesh, pAdjacency);
    } catch (const std::bad_alloc&) {
        // The vectors in ComputeNormals can throw. By the time the exception arrives here its
        // MeshData has been destroyed, so the buffers are unlocked again.
        return E_OUTOFMEMORY;
    }
}
