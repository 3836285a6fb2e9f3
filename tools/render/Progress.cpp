/*
 * Draws a one-line bar by rewriting the same terminal line. progress() measures time from
 * construction and drops calls that come too early or too close together; finished() wipes the
 * line if one was drawn.
 */
#include "Progress.h"

#include <cstdio>
#include <unistd.h>

namespace render
{

TerminalProgress::TerminalProgress (std::FILE* destination, Clock millisecondClock)
    : stream (destination), clock (std::move (millisecondClock)), startTime (clock())
{
}

bool TerminalProgress::isTerminal()
{
    return ::isatty (STDERR_FILENO) != 0;
}

void TerminalProgress::progress (double fraction, const juce::String& what)
{
    const auto now = clock();
    // Unsigned subtraction stays right when the millisecond counter wraps to 0.
    const auto elapsed = now - startTime;

    if (elapsed < 500 || (drawn && now - lastDrawn < 100))
        return;

    lastDrawn = now;
    drawn = true;

    fraction = juce::jlimit (0.0, 1.0, fraction);
    constexpr int barWidth = 30;
    const auto filledCells = juce::roundToInt (fraction * barWidth);

    juce::String line ("\r[");
    line << juce::String::repeatedString ("#", filledCells) << juce::String::repeatedString ("-", barWidth - filledCells)
         << "] " << juce::String (juce::roundToInt (fraction * 100.0)).paddedLeft (' ', 3) << " %";

    if (fraction > 0.01)
    {
        // After 6 s with a quarter done, 6 * 0.75 / 0.25 gives 18 s left.
        const auto left = elapsed / 1000.0 * (1.0 - fraction) / fraction;
        line << "  " << juce::String (left, 1) << " s left";
    }

    line << "  " << what << "\x1b[K";
    std::fputs (line.toRawUTF8(), stream);
    std::fflush (stream);
}

void TerminalProgress::finished()
{
    if (drawn)
    {
        std::fputs ("\r\x1b[K", stream);
        std::fflush (stream);
    }

    drawn = false;
}

} // namespace render
