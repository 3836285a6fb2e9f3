#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <functional>

namespace render
{

/** Receives how far the work has come. */
class ProgressListener
{
public:
    virtual ~ProgressListener() = default;

    /** fraction is 0..1 of all the work; `what` names the file being rendered. */
    virtual void progress (double fraction, const juce::String& what) = 0;

    /** Called once when the work is over, successful or not. */
    virtual void finished() = 0;
};

/** A bar with percentage and time left, redrawn in place at most ten times a second.
    It appears only once the work has taken half a second, so that quick renders stay
    quiet. main() uses it only when stderr is a terminal and --quiet is not given. */
class TerminalProgress final : public ProgressListener
{
public:
    using Clock = std::function<juce::uint32()>;

    explicit TerminalProgress (std::FILE* destination = stderr, Clock millisecondClock = juce::Time::getMillisecondCounter);

    /** True when stderr is a terminal. */
    static bool isTerminal();

    void progress (double fraction, const juce::String& what) override;
    void finished() override;

private:
    std::FILE* stream;
    Clock clock;
    juce::uint32 startTime;
    juce::uint32 lastDrawn = 0;
    bool drawn = false;
};

} // namespace render
