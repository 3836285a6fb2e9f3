#pragma once

#include <cfloat>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define ES_LANES_SSE2 1
#else
 #define ES_LANES_SSE2 0
#endif

/**
    Four floats processed together: the engine keeps the channels of a stereo frame,
    and its four level followers, side by side in one register.

    Every operation is lane-wise IEEE single precision, so a lane gives exactly what
    the same scalar expression gives. The comparisons are spelt out because the order
    matters for a NaN or a signed zero: atLeast (x, lo) is `lo > x ? lo : x` and
    atMost (x, hi) is `hi < x ? hi : x`, which keep x unless it crosses the bound.
    Without SSE2 (arm64, for instance) the same operations run on a plain array,
    which the compiler vectorises where it can.
*/
namespace es::lanes
{
#if ES_LANES_SSE2

struct Lanes
{
    __m128 v;
};

inline Lanes make (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
inline Lanes broadcast (float x) noexcept { return { _mm_set1_ps (x) }; }
inline Lanes operator+ (Lanes a, Lanes b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
inline Lanes operator- (Lanes a, Lanes b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
inline Lanes operator* (Lanes a, Lanes b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
inline Lanes operator/ (Lanes a, Lanes b) noexcept { return { _mm_div_ps (a.v, b.v) }; }

/** Four consecutive floats, no alignment needed. */
inline Lanes load (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
inline void store (Lanes x, float* p) noexcept { _mm_storeu_ps (p, x.v); }

/** _mm_max_ps (a, b) is `a > b ? a : b` and _mm_min_ps (a, b) is `a < b ? a : b`. */
inline Lanes atLeast (Lanes x, Lanes lo) noexcept { return { _mm_max_ps (lo.v, x.v) }; }
inline Lanes atMost (Lanes x, Lanes hi) noexcept { return { _mm_min_ps (hi.v, x.v) }; }
inline Lanes larger (Lanes a, Lanes b) noexcept { return { _mm_max_ps (a.v, b.v) }; }

inline Lanes magnitude (Lanes x) noexcept
{
    return { _mm_and_ps (x.v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))) };
}

/** x where it is finite, +0 where it is infinite or NaN: x - x is NaN exactly there. */
inline Lanes finiteOrZero (Lanes x) noexcept
{
    const auto difference = _mm_sub_ps (x.v, x.v);
    return { _mm_and_ps (x.v, _mm_cmpord_ps (difference, difference)) };
}

inline float lane0 (Lanes x) noexcept { return _mm_cvtss_f32 (x.v); }
inline float lane1 (Lanes x) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (x.v, x.v, _MM_SHUFFLE (1, 1, 1, 1))); }
inline float lane2 (Lanes x) noexcept { return _mm_cvtss_f32 (_mm_movehl_ps (x.v, x.v)); }
inline float lane3 (Lanes x) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (x.v, x.v, _MM_SHUFFLE (3, 3, 3, 3))); }

/** Lanes 1, 1, 3, 3: each odd lane next to its even neighbour. */
inline Lanes oddLanes (Lanes x) noexcept { return { _mm_shuffle_ps (x.v, x.v, _MM_SHUFFLE (3, 3, 1, 1)) }; }

/** Two samples into lanes 0 and 1; lanes 2 and 3 become 0. */
inline Lanes loadPair (const float* a, const float* b) noexcept
{
    return { _mm_unpacklo_ps (_mm_load_ss (a), _mm_load_ss (b)) };
}

inline void storePair (Lanes x, float* a, float* b) noexcept
{
    _mm_store_ss (a, x.v);
    _mm_store_ss (b, _mm_shuffle_ps (x.v, x.v, _MM_SHUFFLE (1, 1, 1, 1)));
}

#else

struct Lanes
{
    float v[4];
};

inline Lanes make (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
inline Lanes broadcast (float x) noexcept { return { { x, x, x, x } }; }

#define ES_LANES_EACH(expression) \
    Lanes r; \
    for (int i = 0; i < 4; ++i) \
        r.v[i] = (expression); \
    return r;

inline Lanes operator+ (Lanes a, Lanes b) noexcept { ES_LANES_EACH (a.v[i] + b.v[i]) }
inline Lanes operator- (Lanes a, Lanes b) noexcept { ES_LANES_EACH (a.v[i] - b.v[i]) }
inline Lanes operator* (Lanes a, Lanes b) noexcept { ES_LANES_EACH (a.v[i] * b.v[i]) }
inline Lanes operator/ (Lanes a, Lanes b) noexcept { ES_LANES_EACH (a.v[i] / b.v[i]) }
inline Lanes load (const float* p) noexcept { ES_LANES_EACH (p[i]) }
inline Lanes atLeast (Lanes x, Lanes lo) noexcept { ES_LANES_EACH (lo.v[i] > x.v[i] ? lo.v[i] : x.v[i]) }
inline Lanes atMost (Lanes x, Lanes hi) noexcept { ES_LANES_EACH (hi.v[i] < x.v[i] ? hi.v[i] : x.v[i]) }
inline Lanes larger (Lanes a, Lanes b) noexcept { ES_LANES_EACH (a.v[i] > b.v[i] ? a.v[i] : b.v[i]) }
inline Lanes magnitude (Lanes x) noexcept { ES_LANES_EACH (std::fabs (x.v[i])) }
inline Lanes finiteOrZero (Lanes x) noexcept { ES_LANES_EACH (x.v[i] >= -FLT_MAX && x.v[i] <= FLT_MAX ? x.v[i] : 0.0f) }

#undef ES_LANES_EACH

inline float lane0 (Lanes x) noexcept { return x.v[0]; }
inline float lane1 (Lanes x) noexcept { return x.v[1]; }
inline float lane2 (Lanes x) noexcept { return x.v[2]; }
inline float lane3 (Lanes x) noexcept { return x.v[3]; }
inline Lanes oddLanes (Lanes x) noexcept { return { { x.v[1], x.v[1], x.v[3], x.v[3] } }; }
inline Lanes loadPair (const float* a, const float* b) noexcept { return { { *a, *b, 0.0f, 0.0f } }; }

inline void store (Lanes x, float* p) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = x.v[i];
}

inline void storePair (Lanes x, float* a, float* b) noexcept
{
    *a = x.v[0];
    *b = x.v[1];
}

#endif
} // namespace es::lanes
