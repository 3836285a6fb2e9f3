#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif

/**
    Single-precision base-10 logarithm and power of ten for the engine's audio path.

    Both reduce their argument exactly with integer operations and finish with a short
    polynomial in double precision, so the float result is within about 0.6 ulp of the
    true value (relative error below 1.2e-7). They use no tables, so they vectorise:
    the array versions compute four values at a time with SSE2 (or AVX2, on
    processors that have it) and give exactly the same bits as the scalar ones,
    because every lane performs the same IEEE operations in the same order. They are
    several times cheaper than the C library's log10f and powf, which handle every
    input and rounding mode.
*/
namespace es::fastmath
{
namespace detail
{
    /** log(m) = 2s + 2s z P(z) with s = (m - 1)/(m + 1) and z = s^2, for m in
        [0.7071, 1.4142), so |s| <= 0.1716: a near-minimax fit, relative error 2.8e-9. */
    inline constexpr double logP0 = 0x1.55555b7f8de11p-2;
    inline constexpr double logP1 = 0x1.997c305d84f6dp-3;
    inline constexpr double logP2 = 0x1.2ee610023bfcfp-3;

    /** 2^r for |r| <= 1/2, a near-minimax fit, relative error 2.6e-9; 2^0 is exactly 1. */
    inline constexpr double exp2C1 = 0x1.62e430d034702p-1;
    inline constexpr double exp2C2 = 0x1.ebfbe045f4d3cp-3;
    inline constexpr double exp2C3 = 0x1.c6aecc669b6ddp-5;
    inline constexpr double exp2C4 = 0x1.3b2a1b7152befp-7;
    inline constexpr double exp2C5 = 0x1.5f48c04f62e50p-10;
    inline constexpr double exp2C6 = 0x1.443fffc90db59p-13;

    inline constexpr double ln2 = 0x1.62e42fefa39efp-1;
    inline constexpr double invLn10 = 0x1.bcb7b1526e50ep-2;
    inline constexpr double log2Of10 = 0x1.a934f0979a371p+1;

    /** Adding this rounds a double of magnitude below 2^51 to an integer and leaves
        that integer in the low bits of the sum's representation. */
    inline constexpr double roundingShift = 0x1.8p+52;

    /** Float bits of 1/sqrt(2) rounded: the start of the logarithm's reduced range. */
    inline constexpr std::uint32_t logOffset = 0x3f3504f3u;

    /** The range the exponent of 2 is kept to: beyond it the float result is 0 or
        infinity anyway. */
    inline constexpr double exponentLimit = 200.0;

    inline std::uint32_t bitsOf (float x) noexcept
    {
        std::uint32_t b;
        std::memcpy (&b, &x, sizeof (b));
        return b;
    }

    inline float floatOf (std::uint32_t b) noexcept
    {
        float x;
        std::memcpy (&x, &b, sizeof (x));
        return x;
    }

    inline std::uint64_t bitsOf (double x) noexcept
    {
        std::uint64_t b;
        std::memcpy (&b, &x, sizeof (b));
        return b;
    }

    inline double doubleOf (std::uint64_t b) noexcept
    {
        double x;
        std::memcpy (&x, &b, sizeof (x));
        return x;
    }

    /** t limited to -200 .. 200, a NaN to -200. Spelt out with SSE2 where there is
        SSE2: compilers tend to branch on the portable form, which costs more. */
    inline double clampExponent (double t) noexcept
    {
       #if defined(__SSE2__) || defined(_M_X64)
        const auto lower = _mm_max_sd (_mm_set_sd (t), _mm_set_sd (-exponentLimit)); // t > -200 ? t : -200
        return _mm_cvtsd_f64 (_mm_min_sd (lower, _mm_set_sd (exponentLimit)));
       #else
        t = t > -exponentLimit ? t : -exponentLimit;
        return t < exponentLimit ? t : exponentLimit;
       #endif
    }
} // namespace detail

/** log10 (x) for a positive normal float (FLT_MIN ... FLT_MAX); other inputs give a
    finite but meaningless result. */
inline float log10 (float x) noexcept
{
    using namespace detail;

    // x = 2^k * m with m in [0.7071, 1.4142): exact, in integer arithmetic.
    const auto ix = bitsOf (x);
    const auto tmp = ix - logOffset;
    const auto k = static_cast<double> (static_cast<std::int32_t> (tmp) >> 23);
    const auto m = static_cast<double> (floatOf (ix - (tmp & 0xff800000u)));

    // log(m) = 2 atanh(s); the array versions repeat these operations in this order.
    const auto f = m - 1.0;
    const auto s = f / (2.0 + f);
    const auto z = s * s;
    const auto twoS = s + s;
    const auto p = (logP2 * z + logP1) * z + logP0;
    const auto y = k * ln2 + (twoS + twoS * (z * p));

    return static_cast<float> (y * invLn10);
}

/** 10^x. Below x = -37.9 the result is subnormal and from about -45.2 it is 0; above
    38.5 it is infinity. A NaN gives 0: a gain that is not a number silences rather
    than spreading NaNs. */
inline float pow10 (float x) noexcept
{
    using namespace detail;

    // 10^x = 2^t = 2^n * 2^r with n = round (t) and |r| <= 1/2.
    const auto t = clampExponent (static_cast<double> (x) * log2Of10);
    const auto shifted = t + roundingShift;
    const auto n = bitsOf (shifted);
    const auto r = t - (shifted - roundingShift);
    const auto p = (((((exp2C6 * r + exp2C5) * r + exp2C4) * r + exp2C3) * r + exp2C2) * r + exp2C1) * r + 1.0;

    // 2^n goes straight into the exponent field.
    return static_cast<float> (doubleOf (bitsOf (p) + (n << 52)));
}

/** The same for n values at once, vectorised (FastMathArrays.h); in may equal out. */
inline void log10 (const float* in, float* out, int n) noexcept;
inline void pow10 (const float* in, float* out, int n) noexcept;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define ES_FASTMATH_WIDE 1

/** The array versions with AVX2, eight values at a time (FastMathArrays.h). Call
    them only on a processor that has AVX2 (es::EnvelopeShaper::hasWideKernel() tells). */
__attribute__ ((target ("avx2"))) inline void log10Wide (const float* in, float* out, int n) noexcept;
__attribute__ ((target ("avx2"))) inline void pow10Wide (const float* in, float* out, int n) noexcept;
#else
 #define ES_FASTMATH_WIDE 0
#endif
} // namespace es::fastmath

#include "FastMathArrays.h"

namespace es
{
/** The engine's math: the routines above. */
struct FastMath
{
    static float log10 (float x) noexcept { return fastmath::log10 (x); }
    static float pow10 (float x) noexcept { return fastmath::pow10 (x); }
    static void log10 (const float* in, float* out, int n) noexcept { fastmath::log10 (in, out, n); }
    static void pow10 (const float* in, float* out, int n) noexcept { fastmath::pow10 (in, out, n); }
};

#if ES_FASTMATH_WIDE
/** The same results, with the AVX2 array versions. */
struct FastMathWide : FastMath
{
    static void log10 (const float* in, float* out, int n) noexcept { fastmath::log10Wide (in, out, n); }
    static void pow10 (const float* in, float* out, int n) noexcept { fastmath::pow10Wide (in, out, n); }
    using FastMath::log10;
    using FastMath::pow10;
};
#endif

/** The C library's log10f and powf, for comparison in tests and benchmarks. A NaN
    gain becomes 0, as with FastMath. */
struct LibraryMath
{
    static float log10 (float x) noexcept { return std::log10 (x); }

    static float pow10 (float x) noexcept
    {
        const auto g = std::pow (10.0f, x);
        return g == g ? g : 0.0f;
    }

    static void log10 (const float* in, float* out, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            out[i] = log10 (in[i]);
    }

    static void pow10 (const float* in, float* out, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            out[i] = pow10 (in[i]);
    }
};
} // namespace es
