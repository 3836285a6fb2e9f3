#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

/**
    The fixed stereo signal that every benchmark and the instruction count process:
    a drum-like hit (a 200 Hz sine from phase 0, peak 0.8, decaying with a 150 ms time
    constant) four times a second, a quieter off-beat hit on the right, and noise at
    about -40 dBFS from a fixed seed. The same numbers on every run and machine.
*/
namespace benchmark_signal
{
struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;

    std::array<float*, 2> channels() noexcept { return { left.data(), right.data() }; }

    int size() const noexcept { return static_cast<int> (left.size()); }
};

inline Stereo make (double sampleRate, int numFrames)
{
    constexpr double pi = 3.14159265358979323846;

    Stereo s;
    s.left.resize ((size_t) numFrames);
    s.right.resize ((size_t) numFrames);

    const auto period = static_cast<int> (sampleRate / 4.0);
    std::uint32_t seed = 0x9e3779b9u;

    const auto noise = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return (static_cast<float> (seed >> 8) / 16777216.0f - 0.5f) * 0.02f;
    };

    const auto hit = [sampleRate] (int n)
    {
        const auto t = n / sampleRate;
        return 0.8 * std::sin (2.0 * pi * 200.0 * t) * std::exp (-t / 0.15);
    };

    for (int n = 0; n < numFrames; ++n)
    {
        const auto l = hit (n % period);
        const auto r = 0.6 * l + 0.4 * hit ((n + period / 2) % period);
        s.left[(size_t) n] = static_cast<float> (l) + noise();
        s.right[(size_t) n] = static_cast<float> (r) + noise();
    }

    return s;
}
} // namespace benchmark_signal
