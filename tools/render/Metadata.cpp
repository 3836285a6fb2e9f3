#include "Metadata.h"

#include <cstring>

namespace render
{

Metadata readMetadata (SNDFILE* file)
{
    Metadata metadata;
    BroadcastInfo broadcast {};

    if (sf_command (file, SFC_GET_BROADCAST_INFO, &broadcast, sizeof (broadcast)) == SF_TRUE)
        metadata.broadcast = broadcast;

    CuePoints cues {};

    if (sf_command (file, SFC_GET_CUE, &cues, sizeof (cues)) == SF_TRUE && cues.cue_count > 0)
        metadata.cues = cues;

    SF_CHUNK_INFO chunk {};
    std::strncpy (chunk.id, "iXML", sizeof (chunk.id));
    chunk.id_size = 4;

    if (auto* it = sf_get_chunk_iterator (file, &chunk))
    {
        if (sf_get_chunk_size (it, &chunk) == SF_ERR_NO_ERROR && chunk.datalen > 0 && chunk.datalen < (1u << 24))
        {
            metadata.ixml.setSize (chunk.datalen);
            chunk.data = metadata.ixml.getData();

            if (sf_get_chunk_data (it, &chunk) != SF_ERR_NO_ERROR)
                metadata.ixml.reset();
        }
    }

    return metadata;
}

juce::StringArray writeMetadata (SNDFILE* file, int format, const Metadata& metadata)
{
    juce::StringArray lost;
    const auto type = format & SF_FORMAT_TYPEMASK;
    // libsndfile writes bext and iXML into WAV and RF64 only, and cue markers into those
    // and AIFF; elsewhere it accepts them and drops them.
    const auto isWave = type == SF_FORMAT_WAV || type == SF_FORMAT_RF64;
    const auto keepsCues = isWave || type == SF_FORMAT_AIFF;

    if (metadata.broadcast)
    {
        auto broadcast = *metadata.broadcast;

        if (! isWave || sf_command (file, SFC_SET_BROADCAST_INFO, &broadcast, sizeof (broadcast)) != SF_TRUE)
            lost.add ("the Broadcast Wave information");
    }

    if (metadata.cues)
    {
        auto cues = *metadata.cues;

        if (! keepsCues || sf_command (file, SFC_SET_CUE, &cues, sizeof (cues)) != SF_TRUE)
            lost.add ("the cue markers");
    }

    if (metadata.ixml.getSize() > 0)
    {
        SF_CHUNK_INFO chunk {};
        std::strncpy (chunk.id, "iXML", sizeof (chunk.id));
        chunk.id_size = 4;
        chunk.datalen = (unsigned int) metadata.ixml.getSize();
        chunk.data = const_cast<void*> (metadata.ixml.getData());

        if (! isWave || sf_set_chunk (file, &chunk) != SF_ERR_NO_ERROR)
            lost.add ("the iXML chunk");
    }

    return lost;
}

} // namespace render
