// Matrices for tests: the identity written out (independent of the code
// under test) and an element-wise comparison.
#pragma once

#include <cmath>

#include "platform/d3d9.h"

namespace ondavi::test {

inline D3DMATRIX IdentityMatrix() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Every element within `tolerance` (0: exactly equal).
inline bool SameMatrix(const D3DMATRIX& a, const D3DMATRIX& b, float tolerance = 0.0f) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(std::fabs(a.m[r][c] - b.m[r][c]) <= tolerance)) return false;
    return true;
}

}  // namespace ondavi::test
