/*
 * Turns whole arrays of floats into their logarithms or powers of ten by loading four floats at a
 * time, widening them to doubles for the arithmetic and narrowing the results on store. The
 * logarithm first splits each value into an exponent and a reduced mantissa with integer
 * operations on the float bits; the power ends the opposite way, adding an integer to the exponent
 * bits of a double. The constants, the scalar routines that finish leftover elements and
 * ES_FASTMATH_WIDE come from FastMath.h, so they must be defined before this point. No state is
 * kept between calls.
 */
#pragma once

/*
    The array versions of log10 and pow10 (declared in FastMath.h): SSE2 (two doubles
    per vector) on every x86-64, AVX2 (four) where the processor has it, plain loops
    elsewhere. Inline, so that the engine's loops take them in whole. Each lane repeats
    the scalar routine's operations in the same order (no fused multiply-add: the
    engine is built with -ffp-contract=off), so every value comes out bit for bit as
    the scalar routine gives it; the tail of an array is done by the scalar routine.
*/

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define ES_FASTMATH_SSE2 1
#else
 #define ES_FASTMATH_SSE2 0
#endif

#if ES_FASTMATH_WIDE
 #include <immintrin.h>
#endif

namespace es::fastmath
{
#if ES_FASTMATH_SSE2
namespace narrow
{
    using namespace detail;

    /** Two lanes of log: m and k as doubles. */
    inline __m128d logOfReduced (__m128d m, __m128d k) noexcept
    {
        // Exact, since m is within a factor of two of 1. For x near 1, such as 0.99, k is 0 and
        // the result rests on f alone, with no cancellation against k * ln2.
        const auto f = _mm_sub_pd (m, _mm_set1_pd (1.0));
        const auto s = _mm_div_pd (f, _mm_add_pd (_mm_set1_pd (2.0), f));
        const auto z = _mm_mul_pd (s, s);
        const auto twoS = _mm_add_pd (s, s);
        auto p = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (logP2), z), _mm_set1_pd (logP1));
        p = _mm_add_pd (_mm_mul_pd (p, z), _mm_set1_pd (logP0));
        const auto v = _mm_add_pd (twoS, _mm_mul_pd (twoS, _mm_mul_pd (z, p)));
        const auto y = _mm_add_pd (_mm_mul_pd (k, _mm_set1_pd (ln2)), v);
        return _mm_mul_pd (y, _mm_set1_pd (invLn10));
    }

    /** Two lanes of 10^x, x as doubles. */
    inline __m128d pow10Of2 (__m128d x) noexcept
    {
        auto t = _mm_mul_pd (x, _mm_set1_pd (log2Of10));
        // The operand order matters: _mm_max_pd returns its second operand when either is NaN, so
        // a NaN becomes -200 and ends as 0 in float. Swapping the operands would let the NaN
        // through.
        t = _mm_min_pd (_mm_max_pd (t, _mm_set1_pd (-exponentLimit)), _mm_set1_pd (exponentLimit));
        // For x = 2, t is about 6.644, so the low bits of shifted hold 7, r is about -0.356, p is
        // about 0.78125, and 0.78125 * 2^7 gives 100.
        const auto shifted = _mm_add_pd (t, _mm_set1_pd (roundingShift));
        // The inner subtraction recovers the rounded integer as a double. If floating-point
        // reassociation were allowed, the two shifts would cancel and r would become 0.
        const auto r = _mm_sub_pd (t, _mm_sub_pd (shifted, _mm_set1_pd (roundingShift)));

        auto p = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (exp2C6), r), _mm_set1_pd (exp2C5));
        p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (exp2C4));
        p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (exp2C3));
        p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (exp2C2));
        p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (exp2C1));
        p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (1.0));

        // The shift keeps only the low 12 bits of shifted, which are n modulo 4096. A negative n
        // works too, because the 64-bit addition wraps: n = -1 lowers the exponent field by one.
        const auto exponent = _mm_slli_epi64 (_mm_castpd_si128 (shifted), 52);
        return _mm_castsi128_pd (_mm_add_epi64 (_mm_castpd_si128 (p), exponent));
    }
} // namespace narrow

inline void log10 (const float* in, float* out, int n) noexcept
{
    using namespace detail;
    int i = 0;

    for (; i + 4 <= n; i += 4)
    {
        const auto ix = _mm_castps_si128 (_mm_loadu_ps (in + i));
        const auto tmp = _mm_sub_epi32 (ix, _mm_set1_epi32 ((int) logOffset));
        // The shift must be arithmetic to keep k negative below the reduced range: 0.5 gives k =
        // -1 and m = 1, while 8 gives k = 3 and m = 1. Zero gives k = -127 and m = 1, hence about
        // -38.23 rather than minus infinity.
        const auto k = _mm_srai_epi32 (tmp, 23);
        const auto m = _mm_castsi128_ps (_mm_sub_epi32 (ix, _mm_and_si128 (tmp, _mm_set1_epi32 ((int) 0xff800000u))));

        const auto low = narrow::logOfReduced (_mm_cvtps_pd (m), _mm_cvtepi32_pd (k));
        // The conversions to double read only the lower two lanes, so lanes 2 and 3 of both m and
        // k are moved down first.
        const auto high = narrow::logOfReduced (_mm_cvtps_pd (_mm_movehl_ps (m, m)), _mm_cvtepi32_pd (_mm_shuffle_epi32 (k, _MM_SHUFFLE (1, 0, 3, 2))));
        _mm_storeu_ps (out + i, _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high)));
    }

    for (; i < n; ++i)
        out[i] = log10 (in[i]);
}

inline void pow10 (const float* in, float* out, int n) noexcept
{
    int i = 0;

    // Four inputs are read before their four outputs are written, which is what lets in equal out;
    // partly overlapping arrays could read results as inputs. With n = 10, two passes leave two
    // values for the scalar loop.
    for (; i + 4 <= n; i += 4)
    {
        const auto x = _mm_loadu_ps (in + i);
        const auto low = narrow::pow10Of2 (_mm_cvtps_pd (x));
        const auto high = narrow::pow10Of2 (_mm_cvtps_pd (_mm_movehl_ps (x, x)));
        _mm_storeu_ps (out + i, _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high)));
    }

    for (; i < n; ++i)
        out[i] = pow10 (in[i]);
}

#else

// The call in the loop passes a float, so it picks the scalar overload and does not recurse.
inline void log10 (const float* in, float* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = log10 (in[i]);
}

inline void pow10 (const float* in, float* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = pow10 (in[i]);
}

#endif

//==============================================================================
#if ES_FASTMATH_WIDE
namespace wide
{
    using namespace detail;

   // The attribute enables AVX2 for single functions, leaving the rest of the header usable on
   // processors without it. A function that inlines these helpers needs the same target.
   #define ES_WIDE __attribute__ ((target ("avx2"), always_inline)) inline

    ES_WIDE __m256d set4 (double x) noexcept { return _mm256_set1_pd (x); }

    // Must stay in step with the scalar log10 and logOfReduced: a changed order of operations
    // could alter the last bit.
    ES_WIDE __m256d logOfReduced4 (__m256d m, __m256d k) noexcept
    {
        const auto f = _mm256_sub_pd (m, set4 (1.0));
        const auto s = _mm256_div_pd (f, _mm256_add_pd (set4 (2.0), f));
        const auto z = _mm256_mul_pd (s, s);
        const auto twoS = _mm256_add_pd (s, s);
        auto p = _mm256_add_pd (_mm256_mul_pd (set4 (logP2), z), set4 (logP1));
        p = _mm256_add_pd (_mm256_mul_pd (p, z), set4 (logP0));
        const auto v = _mm256_add_pd (twoS, _mm256_mul_pd (twoS, _mm256_mul_pd (z, p)));
        const auto y = _mm256_add_pd (_mm256_mul_pd (k, set4 (ln2)), v);
        return _mm256_mul_pd (y, set4 (invLn10));
    }

    ES_WIDE __m256d pow10Of4 (__m256d x) noexcept
    {
        auto t = _mm256_mul_pd (x, set4 (log2Of10));
        // NaN handling depends on the operand order here as well, with the limit second in the
        // maximum.
        t = _mm256_min_pd (_mm256_max_pd (t, set4 (-exponentLimit)), set4 (exponentLimit));
        const auto shifted = _mm256_add_pd (t, set4 (roundingShift));
        const auto r = _mm256_sub_pd (t, _mm256_sub_pd (shifted, set4 (roundingShift)));

        auto p = _mm256_add_pd (_mm256_mul_pd (set4 (exp2C6), r), set4 (exp2C5));
        p = _mm256_add_pd (_mm256_mul_pd (p, r), set4 (exp2C4));
        p = _mm256_add_pd (_mm256_mul_pd (p, r), set4 (exp2C3));
        p = _mm256_add_pd (_mm256_mul_pd (p, r), set4 (exp2C2));
        p = _mm256_add_pd (_mm256_mul_pd (p, r), set4 (exp2C1));
        p = _mm256_add_pd (_mm256_mul_pd (p, r), set4 (1.0));

        const auto exponent = _mm256_slli_epi64 (_mm256_castpd_si256 (shifted), 52);
        return _mm256_castsi256_pd (_mm256_add_epi64 (_mm256_castpd_si256 (p), exponent));
    }

    // The integer steps stay in 128 bits, as four floats fill that width; only the doubles need
    // 256.
    ES_WIDE __m128 log10Of4 (__m128 x) noexcept
    {
        const auto ix = _mm_castps_si128 (x);
        const auto tmp = _mm_sub_epi32 (ix, _mm_set1_epi32 ((int) logOffset));
        const auto k = _mm_srai_epi32 (tmp, 23);
        const auto m = _mm_castsi128_ps (_mm_sub_epi32 (ix, _mm_and_si128 (tmp, _mm_set1_epi32 ((int) 0xff800000u))));
        return _mm256_cvtpd_ps (logOfReduced4 (_mm256_cvtps_pd (m), _mm256_cvtepi32_pd (k)));
    }

   #undef ES_WIDE
} // namespace wide

inline __attribute__ ((target ("avx2"))) void log10Wide (const float* in, float* out, int n) noexcept
{
    int i = 0;

    for (; i + 8 <= n; i += 8)
    {
        _mm_storeu_ps (out + i, wide::log10Of4 (_mm_loadu_ps (in + i)));
        _mm_storeu_ps (out + i + 4, wide::log10Of4 (_mm_loadu_ps (in + i + 4)));
    }

    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (out + i, wide::log10Of4 (_mm_loadu_ps (in + i)));

    for (; i < n; ++i)
        out[i] = log10 (in[i]);
}

inline __attribute__ ((target ("avx2"))) void pow10Wide (const float* in, float* out, int n) noexcept
{
    int i = 0;

    // With n = 15, this loop takes eight values, the next one four, and the scalar loop the last
    // three.
    for (; i + 8 <= n; i += 8)
    {
        _mm_storeu_ps (out + i, _mm256_cvtpd_ps (wide::pow10Of4 (_mm256_cvtps_pd (_mm_loadu_ps (in + i)))));
        _mm_storeu_ps (out + i + 4, _mm256_cvtpd_ps (wide::pow10Of4 (_mm256_cvtps_pd (_mm_loadu_ps (in + i + 4)))));
    }

    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (out + i, _mm256_cvtpd_ps (wide::pow10Of4 (_mm256_cvtps_pd (_mm_loadu_ps (in + i)))));

    for (; i < n; ++i)
        out[i] = pow10 (in[i]);
}
#endif
} // namespace es::fastmath
