#include "AudioOutput.h"

namespace render
{

juce::String channelText (int channels)
{
    return channels == 1 ? "mono" : channels == 2 ? "stereo"
                                                  : juce::String (channels) + " channels";
}

juce::String formatText (int bits)
{
    return bits == 32 ? "32-bit float" : juce::String (bits) + "-bit";
}

AudioWriter::~AudioWriter() = default;

juce::String AudioWriter::open (PendingFile& target, double sampleRate, int channels, int bits)
{
    pending = &target;
    auto fileStream = std::make_unique<juce::FileOutputStream> (target.temporary);

    if (fileStream->failedToOpen())
        return target.option + ": cannot write " + target.temporary.getFullPathName() + " ("
               + fileStream->getStatus().getErrorMessage() + ")";

    fileStream->setPosition (0);
    fileStream->truncate();

    juce::WavAudioFormat wav;
    writer.reset (wav.createWriterFor (fileStream.get(), sampleRate, (unsigned int) channels, bits, {}, 0));

    if (writer == nullptr)
        return target.option + ": cannot write a " + formatText (bits) + " " + channelText (channels) + " WAV at "
               + juce::String (sampleRate) + " Hz";

    stream = fileStream.release();
    return {};
}

juce::String AudioWriter::write (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (! writer->writeFromAudioSampleBuffer (buffer, 0, numSamples))
        return pending->option + ": writing " + pending->target.getFullPathName() + " failed (disk full?)";

    return {};
}

juce::String AudioWriter::finish()
{
    const auto flushed = writer->flush();
    const auto ok = flushed && stream->getStatus().wasOk();
    const auto reason = stream->getStatus().getErrorMessage();
    writer.reset();

    if (! ok)
        return pending->option + ": writing " + pending->target.getFullPathName() + " failed"
               + (reason.isNotEmpty() ? " (" + reason + ")" : juce::String());

    return {};
}

juce::String writeBuffer (PendingFile& pending, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits)
{
    AudioWriter writer;

    if (auto error = writer.open (pending, sampleRate, buffer.getNumChannels(), bits); error.isNotEmpty())
        return error;

    if (auto error = writer.write (buffer, buffer.getNumSamples()); error.isNotEmpty())
        return error;

    return writer.finish();
}

} // namespace render
