#pragma once

/*
    The factory presets: the one table every preset file and the renderer's --preset are
    made from. The build turns each row into a VST3 .vstpreset file, through the
    processor's own getStateInformation, and into an LV2 preset of port values.

    Plain C++ with no JUCE, so that the host-level tests read the same rows.

    Rules for a row:
    - Attack and Sustain are whole percent and Output whole or half dB: values on the
      parameters' 0.1 grid that a float holds exactly, so a restored preset reads back
      exactly the numbers written here.
    - The name is what hosts show; it becomes a file name (see fileStem), so it stays
      ASCII, with ": " as the only punctuation that a file name cannot carry.
    - Once shipped, a name is never changed: hosts store it, and the LV2 preset URI is
      made from it.

    The reasons refer to the engine's scale: Attack at +100 % lifts an onset by up to
    14 dB; Sustain acts on how far a decay has fallen below a slow envelope, so it does
    more on fast decays (drums) than on slow ones (guitars), and also moves onsets a
    little the other way. Figures quoted were measured with quorvane-render on its demo
    and on plucked, clicking and over-compressed test signals.
*/

#include "Parameters.h"

#include <array>
#include <string>
#include <string_view>

namespace factory
{

struct Preset
{
    const char* name;
    const char* category;
    const char* description;
    float attack; // %
    float sustain; // %
    float output; // dB
    bool limit;
    bool smooth;
    const char* reason;

    constexpr Settings settings() const noexcept { return { attack, sustain, output, limit, smooth }; }
};

// clang-format off
inline constexpr std::array<Preset, 10> presets { {
    { "Drum bus: more punch", "Drums",
      "Brings every hit of a drum bus forward while the groove between the hits stays put.",
      35.0f, -10.0f, -1.0f, false, false,
      "+35 % lifts onsets by up to 5 dB, clearly heard on a full bus without sounding processed; "
      "-10 % tucks the tails in a little so the bus gets punchier, not louder: on the demo the "
      "average level stays within 0.5 dB while the peaks rise by 2 dB. Smooth off, because a bus "
      "needs the fast detector to follow closely spaced hits." },

    { "Snare: more snap", "Drums",
      "Sharpens the stick attack of a snare so it cuts through guitars and keys.",
      65.0f, -15.0f, -3.0f, false, false,
      "A snare's crack lasts a few milliseconds, so it takes a strong Attack (+65 %, up to 9 dB) "
      "to make it stand out; -15 % keeps the ring from growing with it; -3 dB leaves room for "
      "peaks that rise by 2 to 6 dB. Smooth off: the fast detector catches the stick." },

    { "Kick: tighter", "Drums",
      "Shortens the boom of a kick and firms up its beater click.",
      15.0f, -55.0f, -1.0f, false, false,
      "The work is on the tail: -55 % pulls the boom down by several dB from about 80 ms on and "
      "more as it decays, which is what makes a kick sound tight; +15 % keeps the beater from "
      "getting lost; -1 dB for the slightly higher peaks." },

    { "Drums: less room", "Drums",
      "Dries up drums recorded in a live room by turning down the ambience after each hit.",
      0.0f, -60.0f, 0.0f, false, false,
      "Room sound is the decay after each hit, so only Sustain moves: -60 % takes the tails down "
      "steeply while the hits keep their shape (Attack 0 %; the onsets rise by about 1 dB "
      "through Sustain's own onset term). Peaks rise by 1 dB at most, so Output stays at 0 dB." },

    { "Room mics: more ambience", "Drums",
      "Opens up room or overhead microphones by raising the decay after each hit.",
      -15.0f, 40.0f, 0.0f, false, true,
      "+40 % lifts the tails by about 1.5 dB in the first 250 ms and more after; -15 % rounds the "
      "hits a little so the room, not the close sound, is what grows. The onsets drop by about 2 dB, "
      "so the louder tails leave the average level nearly unchanged and no Output trim is "
      "needed. Smooth on keeps the dip at each onset from clicking." },

    { "Toms: longer ring", "Drums",
      "Lets toms ring out longer and fuller after the stick.",
      10.0f, 35.0f, 0.0f, false, false,
      "Toms carry their pitch in a decay that falls fast, and the faster a sound decays the "
      "more Sustain lifts it, so +35 % is plenty; +10 % keeps the stick from sounding buried "
      "under the louder ring. Peaks stay within 0.5 dB, so Output stays at 0 dB." },

    { "Acoustic guitar: softer pick", "Guitar",
      "Rounds off a hard pick or strum attack on an acoustic guitar without dulling it.",
      -35.0f, 0.0f, 0.0f, false, true,
      "-35 % takes 3 dB off a typical pick attack and up to 5 dB off a hard one, a clear "
      "softening that still keeps strums defined; the body of the notes is left alone (Sustain "
      "0 %). Smooth on gives the gentler detection a dense strum needs, so the cuts do not "
      "chatter." },

    { "Guitar: longer sustain", "Guitar",
      "Holds guitar notes and chords up for longer as they decay.",
      -10.0f, 55.0f, 0.0f, false, true,
      "A guitar note decays slowly, and Sustain lifts slow decays gently, so it takes +55 % "
      "to raise the ring by 1.5 to 2 dB within a second: a compressor's sustain without its "
      "pumping. -10 % keeps the pick from getting louder with it; the onsets drop by about "
      "2 dB, so the peaks fall and no Output trim is needed. Smooth on for calm detection." },

    { "Samples: de-click", "Repair",
      "Softens clicks at the start of cut-up percussive samples and loops.",
      -70.0f, 0.0f, 0.0f, false, true,
      "A click is a transient far sharper than the sound after it: -70 % takes about 7 dB off "
      "the first milliseconds of a clicking sample and leaves its body untouched (Sustain "
      "0 %). Smooth on, because its gentle gain change does not add a click of its own." },

    { "Drums: undo over-compression", "Repair",
      "Gives back some of the attack and the decay that heavy compression or limiting flattened.",
      55.0f, -25.0f, -3.0f, true, false,
      "A flattened drum track has lost both its onsets and the fall after them: +55 % lifts "
      "the onsets by up to 8 dB and -25 % restores the drop after each hit (on a track squashed "
      "to a 5 dB crest factor the crest comes back to 13 dB). Such tracks sit close to 0 dBFS, "
      "so Output -3 dB and Limit on keep the lifted peaks from going over." },
} };
// clang-format on

/** The rules for a row that the compiler can check: inside the parameters' ranges,
    Attack and Sustain in whole percent, Output in whole or half dB. */
constexpr bool followsTheRules (const Preset& preset)
{
    const auto whole = [] (float value)
    { return value == (float) (long) value; };

    return Parameters::attack.contains (preset.attack) && Parameters::sustain.contains (preset.sustain)
           && Parameters::output.contains (preset.output) && whole (preset.attack) && whole (preset.sustain)
           && whole (preset.output * 2.0f);
}

constexpr bool allFollowTheRules()
{
    for (const auto& preset : presets)
        if (! followsTheRules (preset))
            return false;

    return true;
}

static_assert (allFollowTheRules(), "a factory preset breaks the rules for a row");

/** The name as a file name that Linux, macOS and Windows all accept: ": " becomes " - ",
    and any other character that one of them refuses becomes "-". */
inline std::string fileStem (std::string_view name)
{
    std::string stem;

    for (size_t i = 0; i < name.size(); ++i)
    {
        const auto c = name[i];

        if (c == ':' && i + 1 < name.size() && name[i + 1] == ' ')
            stem += " -";
        else if ((unsigned char) c < 32 || std::string_view ("<>:\"/\\|?*").find (c) != std::string_view::npos)
            stem += '-';
        else
            stem += c;
    }

    // Windows drops trailing dots and spaces, which would make two names one file.
    while (! stem.empty() && (stem.back() == '.' || stem.back() == ' '))
        stem.pop_back();

    return stem;
}

/** The name as the last segment of a preset URI: lower case letters and digits, words
    joined by '-'. */
inline std::string uriSlug (std::string_view name)
{
    std::string slug;

    for (const auto c : name)
    {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            slug += c;
        else if (c >= 'A' && c <= 'Z')
            slug += (char) (c - 'A' + 'a');
        else if (! slug.empty() && slug.back() != '-')
            slug += '-';
    }

    while (! slug.empty() && slug.back() == '-')
        slug.pop_back();

    return slug;
}

/** The row whose name matches, ignoring case, or nullptr. */
inline const Preset* find (std::string_view name)
{
    const auto lower = [] (char c)
    { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; };

    for (const auto& preset : presets)
    {
        const std::string_view candidate (preset.name);

        if (candidate.size() != name.size())
            continue;

        auto same = true;

        for (size_t i = 0; i < name.size() && same; ++i)
            same = lower (candidate[i]) == lower (name[i]);

        if (same)
            return &preset;
    }

    return nullptr;
}

} // namespace factory
