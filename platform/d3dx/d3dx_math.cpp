// D3DX matrix and vector functions: the published formulas in 32-bit floats.
// Row vectors: a point v is transformed as v * M, translation in row 4.
// Every function returns its output pointer and accepts the output aliasing
// an input.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "platform/d3dx9.h"

namespace {

// A row of four floats at once (plain vector types, no intrinsics).
typedef float Row4 __attribute__((vector_size(16)));

Row4 LoadRow(const float* p) {
    Row4 r;
    std::memcpy(&r, p, sizeof r);
    return r;
}

// Every element is a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j]
// + a[i][3] * b[3][j], in that order; the four of a row are worked out
// together.
D3DXMATRIX Product(const D3DMATRIX& a, const D3DMATRIX& b) {
    const Row4 b0 = LoadRow(b.m[0]), b1 = LoadRow(b.m[1]), b2 = LoadRow(b.m[2]), b3 = LoadRow(b.m[3]);
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i) {
        const Row4 row = a.m[i][0] * b0 + a.m[i][1] * b1 + a.m[i][2] * b2 + a.m[i][3] * b3;
        std::memcpy(r.m[i], &row, sizeof row);
    }
    return r;
}

D3DXMATRIX Identity() {
    D3DXMATRIX r;
    r._11 = r._22 = r._33 = r._44 = 1.0f;
    return r;
}

D3DXMATRIX Translation2D(float x, float y) {
    D3DXMATRIX r = Identity();
    r._41 = x;
    r._42 = y;
    return r;
}

D3DXMATRIX RotationZ(float angle) {
    D3DXMATRIX r = Identity();
    float c = std::cos(angle), s = std::sin(angle);
    r._11 = c;
    r._12 = s;
    r._21 = -s;
    r._22 = c;
    return r;
}

// D3DXMatrixTransformation2D's most common call, a sprite's draw: no centres,
// both rotations +0, a finite scaling (or none) and translation (or none).
// Every factor of the chain but the scaling and the translation is then the
// identity up to the signs of its zeros (RotationZ(+-0) holds a +-0 off its
// diagonal, the centres' moves +-0 in row 4), so each product only multiplies
// the inputs by 1 or by a zero and adds zeros to them: no element ever sums
// more than one non-zero term, and its bits depend on each input only through
// the input's sign and whether it is zero. Worked through, the chain leaves
// s.x + 0 and s.y + 0 on the diagonal, t.x + 0 and t.y + 0 in row 4 (an input
// of -0 comes out +0), 1 at _33 and _44 and +0 everywhere else. A centre, a
// rotation other than +0, an infinity or a NaN (whose products by zero are
// NaNs) takes the whole chain. False when the call is not of this kind.
bool ScaleThenTranslate(D3DXMATRIX* pOut, const D3DXVECTOR2* pScalingCenter, float ScalingRotation,
                        const D3DXVECTOR2* pScaling, const D3DXVECTOR2* pRotationCenter, float Rotation,
                        const D3DXVECTOR2* pTranslation) {
    if (pScalingCenter || pRotationCenter) return false;
    if ((std::bit_cast<uint32_t>(ScalingRotation) | std::bit_cast<uint32_t>(Rotation)) != 0) return false;
    static constexpr D3DXVECTOR2 kUnit{1.0f, 1.0f}, kOrigin{0.0f, 0.0f};
    const D3DXVECTOR2* s = pScaling ? pScaling : &kUnit;
    const D3DXVECTOR2* t = pTranslation ? pTranslation : &kOrigin;
    const __m128 zero = _mm_setzero_ps();
    // (s.x, s.y, t.x, t.y), each vector in one load.
    const __m128 v = _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(s)),
                                  reinterpret_cast<const __m64*>(t));
    // x - x is +0 for every finite x and a NaN for an infinity or a NaN.
    if (_mm_movemask_ps(_mm_cmpunord_ps(_mm_sub_ps(v, v), zero)) != 0) return false;
    const __m128 sum = _mm_add_ps(v, zero);  // x + 0: a -0 comes out +0
    const __m128 first = _mm_castsi128_ps(_mm_setr_epi32(-1, 0, 0, 0));
    const __m128 second = _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, 0));
    _mm_storeu_ps(pOut->m[0], _mm_and_ps(sum, first));
    _mm_storeu_ps(pOut->m[1], _mm_and_ps(sum, second));
    _mm_storeu_ps(pOut->m[2], _mm_setr_ps(0.0f, 0.0f, 1.0f, 0.0f));
    _mm_storeu_ps(pOut->m[3], _mm_or_ps(_mm_movehl_ps(zero, sum), _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f)));
    return true;
}

// Msc^-1 * Msr^-1 * Ms * Msr * Msc * Mrc^-1 * Mr * Mrc * Mt: scale about the
// scaling centre along axes turned by ScalingRotation, rotate about the
// rotation centre, then translate. A null pointer is an identity factor
// (centres at the origin, scale 1, no translation). Out of line, so that
// the calls ScaleThenTranslate takes pay for none of its registers and stack.
[[gnu::noinline]] D3DXMATRIX* Transformation2DChain(D3DXMATRIX* pOut, const D3DXVECTOR2* pScalingCenter,
                                                    float ScalingRotation, const D3DXVECTOR2* pScaling,
                                                    const D3DXVECTOR2* pRotationCenter, float Rotation,
                                                    const D3DXVECTOR2* pTranslation) {
    // Read a float at a time: callers typically have just stored the
    // vectors' members one by one, and a wider load of two such stores
    // waits for them to reach the cache.
    auto read = [](const D3DXVECTOR2* v, float x, float y) {
        return v ? D3DXVECTOR2{v->x, v->y} : D3DXVECTOR2{x, y};
    };
    const D3DXVECTOR2 sc = read(pScalingCenter, 0.0f, 0.0f);
    const D3DXVECTOR2 s = read(pScaling, 1.0f, 1.0f);
    const D3DXVECTOR2 rc = read(pRotationCenter, 0.0f, 0.0f);
    const D3DXVECTOR2 t = read(pTranslation, 0.0f, 0.0f);

    // Everything before the translation, kept for the next call with the
    // same centres, scaling and rotations (a sprite batch's draws differ in
    // their position only): the same products, so the same bits. Of the
    // last product, by the translation, each row's first three terms
    // (against the identity's rows) are kept too; only the fourth, a[i][3]
    // times the translation row, is added per call, in the same order.
    struct Prefix {
        bool valid = false;
        uint32_t key[8];  // the bits of the inputs below
        D3DXMATRIX m;
        Row4 partial[4];
    };
    thread_local Prefix prefix;
    // Compared bit for bit, element by element from registers (not as a
    // block just stored).
    const uint32_t key[8] = {std::bit_cast<uint32_t>(sc.x), std::bit_cast<uint32_t>(sc.y),
                             std::bit_cast<uint32_t>(ScalingRotation), std::bit_cast<uint32_t>(s.x),
                             std::bit_cast<uint32_t>(s.y), std::bit_cast<uint32_t>(rc.x),
                             std::bit_cast<uint32_t>(rc.y), std::bit_cast<uint32_t>(Rotation)};
    bool same = prefix.valid;
    for (int i = 0; i < 8; ++i) same = same && prefix.key[i] == key[i];
    if (!same) {
        D3DXMATRIX m = Translation2D(-sc.x, -sc.y);
        m = Product(m, RotationZ(-ScalingRotation));
        D3DXMATRIX scale = Identity();
        scale._11 = s.x;
        scale._22 = s.y;
        m = Product(m, scale);
        m = Product(m, RotationZ(ScalingRotation));
        m = Product(m, Translation2D(sc.x, sc.y));
        m = Product(m, Translation2D(-rc.x, -rc.y));
        m = Product(m, RotationZ(Rotation));
        m = Product(m, Translation2D(rc.x, rc.y));
        prefix.m = m;
        const D3DXMATRIX unit = Identity();
        const Row4 b0 = LoadRow(unit.m[0]), b1 = LoadRow(unit.m[1]), b2 = LoadRow(unit.m[2]);
        for (int i = 0; i < 4; ++i) prefix.partial[i] = m.m[i][0] * b0 + m.m[i][1] * b1 + m.m[i][2] * b2;
        std::memcpy(prefix.key, key, sizeof key);
        prefix.valid = true;
    }
    const Row4 b3 = {t.x, t.y, 0.0f, 1.0f};  // Translation2D(t.x, t.y)'s last row, made in a register
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i) {
        const Row4 row = prefix.partial[i] + prefix.m.m[i][3] * b3;
        std::memcpy(r.m[i], &row, sizeof row);
    }
    *pOut = r;
    return pOut;
}

}  // namespace

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* pOut) {
    if (!pOut) return pOut;
    *pOut = Identity();
    return pOut;
}

D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, float fovy, float Aspect, float zn, float zf) {
    if (!pOut) return pOut;
    float yScale = 1.0f / std::tan(fovy / 2.0f);
    float xScale = yScale / Aspect;
    D3DXMATRIX r;
    r._11 = xScale;
    r._22 = yScale;
    r._33 = zf / (zf - zn);
    r._34 = 1.0f;
    r._43 = -zn * zf / (zf - zn);
    *pOut = r;
    return pOut;
}

D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* pOut, float l, float r, float b, float t, float zn, float zf) {
    if (!pOut) return pOut;
    D3DXMATRIX m;
    m._11 = 2.0f / (r - l);
    m._22 = 2.0f / (t - b);
    m._33 = 1.0f / (zf - zn);
    m._41 = (l + r) / (l - r);
    m._42 = (t + b) / (b - t);
    m._43 = zn / (zn - zf);
    m._44 = 1.0f;
    *pOut = m;
    return pOut;
}

D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt,
                               const D3DXVECTOR3* pUp) {
    if (!pOut || !pEye || !pAt || !pUp) return pOut;
    D3DXVECTOR3 eye = *pEye;
    D3DXVECTOR3 zaxis(pAt->x - eye.x, pAt->y - eye.y, pAt->z - eye.z);
    D3DXVec3Normalize(&zaxis, &zaxis);
    D3DXVECTOR3 xaxis;
    D3DXVec3Cross(&xaxis, pUp, &zaxis);
    D3DXVec3Normalize(&xaxis, &xaxis);
    D3DXVECTOR3 yaxis;
    D3DXVec3Cross(&yaxis, &zaxis, &xaxis);
    D3DXMATRIX m;
    m._11 = xaxis.x;
    m._12 = yaxis.x;
    m._13 = zaxis.x;
    m._21 = xaxis.y;
    m._22 = yaxis.y;
    m._23 = zaxis.y;
    m._31 = xaxis.z;
    m._32 = yaxis.z;
    m._33 = zaxis.z;
    m._41 = -D3DXVec3Dot(&xaxis, &eye);
    m._42 = -D3DXVec3Dot(&yaxis, &eye);
    m._43 = -D3DXVec3Dot(&zaxis, &eye);
    m._44 = 1.0f;
    *pOut = m;
    return pOut;
}

D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* pOut, float Angle) {
    if (!pOut) return pOut;
    D3DXMATRIX m = Identity();
    float c = std::cos(Angle), s = std::sin(Angle);
    m._22 = c;
    m._23 = s;
    m._32 = -s;
    m._33 = c;
    *pOut = m;
    return pOut;
}

D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* pOut, float Angle) {
    if (!pOut) return pOut;
    D3DXMATRIX m = Identity();
    float c = std::cos(Angle), s = std::sin(Angle);
    m._11 = c;
    m._13 = -s;
    m._31 = s;
    m._33 = c;
    *pOut = m;
    return pOut;
}

D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* pOut, float Angle) {
    if (!pOut) return pOut;
    *pOut = RotationZ(Angle);
    return pOut;
}

// Roll about z first, then pitch about x, then yaw about y.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* pOut, float Yaw, float Pitch, float Roll) {
    if (!pOut) return pOut;
    D3DXMATRIX rz, rx, ry;
    D3DXMatrixRotationZ(&rz, Roll);
    D3DXMatrixRotationX(&rx, Pitch);
    D3DXMatrixRotationY(&ry, Yaw);
    *pOut = Product(Product(rz, rx), ry);
    return pOut;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* pOut, float sx, float sy, float sz) {
    if (!pOut) return pOut;
    D3DXMATRIX m;
    m._11 = sx;
    m._22 = sy;
    m._33 = sz;
    m._44 = 1.0f;
    *pOut = m;
    return pOut;
}

D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* pOut, float x, float y, float z) {
    if (!pOut) return pOut;
    D3DXMATRIX m = Identity();
    m._41 = x;
    m._42 = y;
    m._43 = z;
    *pOut = m;
    return pOut;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2) {
    if (!pOut || !pM1 || !pM2) return pOut;
    *pOut = Product(*pM1, *pM2);
    return pOut;
}

// General 4x4 inverse by cofactors. A singular matrix gives a null result
// and leaves pOut untouched (the determinant, 0, is still reported).
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* pOut, float* pDeterminant, const D3DXMATRIX* pM) {
    if (!pOut || !pM) return nullptr;
    const float* a = &pM->m[0][0];
    float inv[16];
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
              a[8] * a[1] * a[6] - a[8] * a[2] * a[5];

    float det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    if (pDeterminant) *pDeterminant = det;
    if (det == 0.0f || !std::isfinite(det)) return nullptr;
    float scale = 1.0f / det;
    D3DXMATRIX r;
    for (int i = 0; i < 16; ++i) (&r.m[0][0])[i] = inv[i] * scale;
    *pOut = r;
    return pOut;
}

D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM) {
    if (!pOut || !pM) return pOut;
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = pM->m[j][i];
    *pOut = r;
    return pOut;
}

// The common call in closed form, any other through the chain of factors.
D3DXMATRIX* D3DXMatrixTransformation2D(D3DXMATRIX* pOut, const D3DXVECTOR2* pScalingCenter, float ScalingRotation,
                                       const D3DXVECTOR2* pScaling, const D3DXVECTOR2* pRotationCenter,
                                       float Rotation, const D3DXVECTOR2* pTranslation) {
    if (!pOut) return pOut;
    if (ScaleThenTranslate(pOut, pScalingCenter, ScalingRotation, pScaling, pRotationCenter, Rotation, pTranslation))
        return pOut;
    return Transformation2DChain(pOut, pScalingCenter, ScalingRotation, pScaling, pRotationCenter, Rotation,
                                 pTranslation);
}

// (x, y, z, 1) * M projected back to w = 1. A point that lands on w = 0 has
// no projection; it is returned undivided rather than as infinities.
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM) {
    if (!pOut || !pV || !pM) return pOut;
    const D3DXVECTOR3 v = *pV;
    const D3DMATRIX& m = *pM;
    float x = v.x * m._11 + v.y * m._21 + v.z * m._31 + m._41;
    float y = v.x * m._12 + v.y * m._22 + v.z * m._32 + m._42;
    float z = v.x * m._13 + v.y * m._23 + v.z * m._33 + m._43;
    float w = v.x * m._14 + v.y * m._24 + v.z * m._34 + m._44;
    if (w != 0.0f) {
        float inv = 1.0f / w;
        x *= inv;
        y *= inv;
        z *= inv;
    }
    *pOut = D3DXVECTOR3(x, y, z);
    return pOut;
}

D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM) {
    if (!pOut || !pV || !pM) return pOut;
    const D3DXVECTOR3 v = *pV;
    const D3DMATRIX& m = *pM;
    *pOut = D3DXVECTOR3(v.x * m._11 + v.y * m._21 + v.z * m._31, v.x * m._12 + v.y * m._22 + v.z * m._32,
                        v.x * m._13 + v.y * m._23 + v.z * m._33);
    return pOut;
}

// A zero vector has no direction and stays the zero vector.
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV) {
    if (!pOut || !pV) return pOut;
    float length = D3DXVec3Length(pV);
    if (length == 0.0f) {
        *pOut = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
        return pOut;
    }
    float inv = 1.0f / length;
    *pOut = D3DXVECTOR3(pV->x * inv, pV->y * inv, pV->z * inv);
    return pOut;
}

D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2) {
    if (!pOut || !pV1 || !pV2) return pOut;
    const D3DXVECTOR3 a = *pV1, b = *pV2;
    *pOut = D3DXVECTOR3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    return pOut;
}

float D3DXVec3Dot(const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2) {
    if (!pV1 || !pV2) return 0.0f;
    return pV1->x * pV2->x + pV1->y * pV2->y + pV1->z * pV2->z;
}

float D3DXVec3Length(const D3DXVECTOR3* pV) {
    if (!pV) return 0.0f;
    return std::sqrt(pV->x * pV->x + pV->y * pV->y + pV->z * pV->z);
}
