/*
    quorvane-lv2-ttl: writes the LV2 bundle's data (manifest.ttl, dsp.ttl, presets.ttl
    and ui.ttl) from the parameter table, the port list and the preset table, so that
    nothing in the bundle is copied by hand. The build runs it into the bundle folder.

    Usage: quorvane-lv2-ttl BUNDLE_FOLDER DSP_BINARY UI_BINARY ("-" for a bundle without UI)

    The project's version and one-sentence description come in as compile definitions.
*/
#include "FactoryPresets.h"
#include "Lv2Ports.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace
{
/** A Turtle string literal. */
std::string quoted (std::string_view text)
{
    std::string out = "\"";

    for (const auto c : text)
    {
        // The backslash goes in ahead of the character, which the branch below then appends
        // itself: a"b becomes a\"b between the outer quotes.
        if (c == '\\' || c == '"')
            out += '\\';

        // A short Turtle string may not hold a raw line break, so it is written as the two
        // characters of its escape.
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }

    return out + "\"";
}

/** A decimal that Turtle reads back as exactly this float: the fewest decimals, at least
    one, that give the same float. */
std::string decimal (float value)
{
    // Room for the longest result: a sign, 39 integer digits for the largest float, the point, 12
    // decimals and the terminator make 54 characters.
    char text[64];

    // Starting at one decimal keeps the point in whole numbers, so 0 is written as 0.0. For 0.1f
    // the first pass already reads back as the same float, and the loop ends there.
    for (int decimals = 1; decimals <= 12; ++decimals)
    {
        std::snprintf (text, sizeof (text), "%.*f", decimals, (double) value);

        if (std::strtof (text, nullptr) == value)
            break;
    }

    return text;
}

// Each of the four documents opens with this block. A prefix used in a builder below has to be
// declared here, or the Turtle does not parse.
const char* const prefixes = "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                             "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
                             "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
                             "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                             "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                             "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                             "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
                             "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n";

// One plug-in of the bundle. `channels` sets how many audio ports dsp() writes and so where the
// control ports begin; it has to agree with the channel count that the module's descriptor for the
// same URI instantiates.
struct PluginKind
{
    const char* uri;
    const char* name;
    int channels;
};

const char* const projectUri = "https://vellmora-audio.com/plugins/quorvane#project";

// The builders loop over this table, so a row added here appears in the manifest, the port lists,
// the presets and the UI's notifications, and needs a descriptor with its URI in the DSP module.
const PluginKind plugins[] = { { lv2ports::stereoUri, "Quorvane", 2 }, { lv2ports::monoUri, "Quorvane Mono", 1 } };

/** LV2 versions: an odd minor version marks a development build, so the project's
    major.minor.patch maps to an even minor version 2 * (100 * major + minor) and the
    patch to the micro version. */
constexpr int lv2MinorVersion = 2 * (100 * QUORVANE_VERSION_MAJOR + QUORVANE_VERSION_MINOR);
// Version 1.4 gives 2 * (100 + 4) = 208. Version 0.0 gives 0 and stops the build here.
static_assert (lv2MinorVersion > 0 && lv2MinorVersion % 2 == 0, "LV2 marks a release with an even, non-zero minor version");

/** A preset's subject, under the URI of the JUCE-made bundle's presets (hosts may have
    stored them), for both plug-ins, with its name. */
void presetHead (std::ostringstream& ttl, const factory::Preset& preset)
{
    // The description is left open, its last statement ending in a semicolon: the caller adds the
    // remaining statements and the full stop. Both manifest() and presets() begin here, so that a
    // preset has the same URI in both files.
    ttl << "\n<" << lv2ports::stereoUri << "/presets/" << factory::uriSlug (preset.name) << ">\n"
        << "\ta pset:Preset ;\n";

    for (const auto& plugin : plugins)
        ttl << "\tlv2:appliesTo <" << plugin.uri << "> ;\n";

    ttl << "\trdfs:label " << quoted (preset.name) << " ;\n";
}

// The bundle's index, which a host reads first: it names each plug-in, the UI and the presets, and
// points to the files with the details. An empty `uiBinary` leaves the UI out.
std::string manifest (const std::string& dspBinary, const std::string& uiBinary)
{
    std::ostringstream ttl;
    ttl << prefixes;

    for (const auto& plugin : plugins)
        ttl << "\n<" << plugin.uri << ">\n"
            << "\ta lv2:Plugin ;\n"
            << "\tlv2:binary <" << dspBinary << "> ;\n"
            << "\trdfs:seeAlso <dsp.ttl> .\n";

    if (! uiBinary.empty())
        ttl << "\n<" << lv2ports::uiUri << ">\n"
            << "\ta ui:X11UI ;\n"
            << "\tlv2:binary <" << uiBinary << "> ;\n"
            << "\trdfs:seeAlso <ui.ttl> .\n";

    for (const auto& preset : factory::presets)
    {
        presetHead (ttl, preset);
        ttl << "\trdfs:seeAlso <presets.ttl> .\n";
    }

    return ttl.str();
}

// Writes the inside of one port's brackets; dsp() writes the brackets. `index` counts the audio
// ports too, while `control` is only the place among the controls. The semicolon after the last
// statement is legal before a closing bracket.
void controlPort (std::ostringstream& ttl, uint32_t index, lv2ports::Control control)
{
    ttl << "\t\tlv2:index " << index << " ;\n";

    // The symbol is the parameter's id, which presets() writes as well: that is how a preset's
    // value finds its port.
    if (const auto* info = lv2ports::parameterOf (control))
    {
        ttl << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
            << "\t\tlv2:symbol " << quoted (info->id) << " ;\n"
            << "\t\tlv2:name " << quoted (info->name) << " ;\n"
            << "\t\tlv2:default " << decimal (info->defaultValue) << " ;\n"
            << "\t\tlv2:minimum " << decimal (info->range.start) << " ;\n"
            << "\t\tlv2:maximum " << decimal (info->range.end) << " ;\n";

        // rangeSteps counts the points, both ends included, hence the 1; the extra 0.5 makes the
        // cast round to nearest. A range of 200 in steps of 0.1 gives 2000 + 1.5, cut to 2001.
        if (info->isSwitch)
            ttl << "\t\tlv2:portProperty lv2:toggled ;\n";
        else
            ttl << "\t\tpprop:rangeSteps " << (int) ((info->range.end - info->range.start) / info->step + 1.5f) << " ;\n"
                << "\t\tunits:unit " << (info->text == ValueText::decibels ? "units:db" : "units:pc") << " ;\n";

        return;
    }

    switch (control)
    {
        // The designation lets a host use this port for its own bypass. The default of 1 means
        // processing; run() passes the input through when the value is below 0.5.
        case lv2ports::enabled:
            ttl << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
                << "\t\tlv2:designation lv2:enabled ;\n"
                << "\t\tlv2:symbol \"enabled\" ;\n"
                << "\t\tlv2:name \"Enabled\" ;\n"
                << "\t\tlv2:default 1.0 ;\n"
                << "\t\tlv2:minimum 0.0 ;\n"
                << "\t\tlv2:maximum 1.0 ;\n"
                << "\t\tlv2:portProperty lv2:toggled , pprop:notOnGUI ;\n";
            break;

        // Minimum and maximum are both 0 because run() writes nothing else to this port.
        case lv2ports::latency:
            ttl << "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
                << "\t\tlv2:designation lv2:latency ;\n"
                << "\t\tlv2:symbol \"latency\" ;\n"
                << "\t\tlv2:name \"Latency\" ;\n"
                << "\t\tlv2:minimum 0.0 ;\n"
                << "\t\tlv2:maximum 0.0 ;\n"
                << "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , pprop:notOnGUI ;\n"
                << "\t\tunits:unit units:frame ;\n";
            break;

        // ui() asks for notifications by these two symbols, spelt out there again: change them in
        // both places.
        case lv2ports::gainLow:
        case lv2ports::gainHigh:
            ttl << "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
                << "\t\tlv2:symbol " << (control == lv2ports::gainLow ? "\"gain_low\"" : "\"gain_high\"") << " ;\n"
                << "\t\tlv2:name " << (control == lv2ports::gainLow ? "\"Gain change low\"" : "\"Gain change high\"") << " ;\n"
                << "\t\trdfs:comment \"The " << (control == lv2ports::gainLow ? "lowest" : "highest")
                << " gain change of the last block, as the meter shows it.\" ;\n"
                << "\t\tlv2:minimum -60.0 ;\n"
                << "\t\tlv2:maximum 60.0 ;\n"
                << "\t\tunits:unit units:db ;\n";
            break;

        // dsp() brings no control here: the parameters have returned above, and its loop ends
        // before numControls.
        default:
            break;
    }
}

// Describes the project once, then each plug-in with its complete port list. `withUi` decides only
// whether the plug-ins refer to the UI.
std::string dsp (bool withUi)
{
    // The maker and the release belong to the project that both plug-ins are part of:
    // the DOAP schema allows them on a doap:Project only.
    std::ostringstream ttl;
    ttl << prefixes
        << "\n<" << projectUri << ">\n"
        << "\ta doap:Project ;\n"
        << "\tdoap:name \"Quorvane\" ;\n"
        << "\tdoap:homepage <https://vellmora-audio.com> ;\n"
        << "\tdoap:maintainer [\n"
        << "\t\ta foaf:Person ;\n"
        << "\t\tfoaf:name \"Vellmora Audio\" ;\n"
        << "\t\tfoaf:homepage <https://vellmora-audio.com> ;\n"
        << "\t] ;\n"
        << "\tdoap:release [\n"
        << "\t\ta doap:Version ;\n"
        << "\t\tdoap:revision " << quoted (QUORVANE_VERSION) << " ;\n"
        << "\t] .\n";

    for (const auto& plugin : plugins)
    {
        ttl << "\n<" << plugin.uri << ">\n"
            << "\ta lv2:Plugin , lv2:DynamicsPlugin ;\n"
            << "\tdoap:name " << quoted (plugin.name) << " ;\n"
            << "\tdoap:description " << quoted (QUORVANE_DESCRIPTION) << " ;\n"
            << "\tlv2:project <" << projectUri << "> ;\n"
            << "\tlv2:minorVersion " << lv2MinorVersion << " ;\n"
            << "\tlv2:microVersion " << QUORVANE_VERSION_PATCH << " ;\n"
            << "\tlv2:optionalFeature lv2:hardRTCapable ;\n"
            << (withUi ? std::string ("\tui:ui <") + lv2ports::uiUri + "> ;\n" : std::string())
            << "\tlv2:port";

        // Runs on through inputs, outputs and controls, in the order in which connectPort() takes
        // the indices apart. Stereo has inputs 0 and 1, outputs 2 and 3 and controls 4 to 12; mono
        // has 0, 1 and 2 to 10.
        uint32_t index = 0;
        // Captures `index` by reference, so it sees the current port: the first opens the list
        // after lv2:port, the later ones follow a comma.
        const auto open = [&]
        { ttl << (index == 0 ? " [\n" : " , [\n"); };

        for (const auto* symbols : { lv2ports::audioInSymbols, lv2ports::audioOutSymbols })
            for (int ch = 0; ch < plugin.channels; ++ch, ++index)
            {
                // Compares addresses, not text: it asks which of the two symbol arrays this pass
                // of the loop is on.
                const auto isInput = symbols == lv2ports::audioInSymbols;
                open();
                ttl << "\t\ta lv2:" << (isInput ? "InputPort" : "OutputPort") << " , lv2:AudioPort ;\n"
                    << "\t\tlv2:index " << index << " ;\n"
                    << "\t\tlv2:symbol " << quoted (symbols[ch]) << " ;\n"
                    << "\t\tlv2:name " << quoted (std::string (isInput ? "Input" : "Output") + (plugin.channels == 1 ? "" : ch == 0 ? " left"
                                                                                                                                    : " right"))
                    << " ;\n"
                    << "\t]";
            }

        for (uint32_t c = 0; c < lv2ports::numControls; ++c, ++index)
        {
            open();
            controlPort (ttl, index, (lv2ports::Control) c);
            ttl << "\t]";
        }

        ttl << " .\n";
    }

    return ttl.str();
}

// The presets' values, under the subjects that the manifest announces. Every preset sets all
// parameters, so loading one leaves no parameter at its earlier value.
std::string presets()
{
    std::ostringstream ttl;
    ttl << prefixes;

    for (const auto& preset : factory::presets)
    {
        presetHead (ttl, preset);
        ttl << "\trdfs:comment " << quoted (preset.description) << " ;\n"
            << "\tlv2:port";

        const auto settings = preset.settings();
        bool first = true;

        for (const auto& info : Parameters::all)
        {
            // decimal() makes the host read back the very float that the preset holds.
            ttl << (first ? " [\n" : " , [\n") << "\t\tlv2:symbol " << quoted (info.id) << " ;\n"
                << "\t\tpset:value " << decimal (settings.valueOf (info)) << " ;\n"
                << "\t]";
            first = false;
        }

        ttl << " .\n";
    }

    return ttl.str();
}

// Describes the one UI that both plug-ins share, with what it needs from the host and which ports
// it listens to.
std::string ui()
{
    std::ostringstream ttl;
    ttl << prefixes
        << "\n<" << lv2ports::uiUri << ">\n"
        << "\ta ui:X11UI ;\n"
        << "\tlv2:requiredFeature ui:idleInterface , ui:parent ;\n"
        << "\tlv2:optionalFeature ui:resize , ui:noUserResize ;\n"
        << "\tlv2:extensionData ui:idleInterface , ui:resize ;\n";

    // The meter follows the DSP through its output ports: ask the host to send them.
    const char* separator = "\tui:portNotification";

    // Two plug-ins with two ports each give four blocks. The first carries the predicate; after it
    // the separator is a comma, which makes the others further objects of the same statement.
    for (const auto& plugin : plugins)
        for (const auto* symbol : { "gain_low", "gain_high" })
        {
            ttl << separator << " [\n"
                << "\t\tui:plugin <" << plugin.uri << "> ;\n"
                << "\t\tlv2:symbol " << quoted (symbol) << " ;\n"
                << "\t\tui:protocol ui:floatProtocol ;\n"
                << "\t]";
            separator = " ,";
        }

    ttl << " .\n";
    return ttl.str();
}

/** Writes through a temporary file beside it, so that a failed run leaves no half file,
    and only when the text changed, so that a rebuild touches nothing. */
bool write (const std::string& folder, const char* name, const std::string& text)
{
    const auto path = folder + "/" + name;

    // A file that does not exist yet fails to open, and the text is then written without a
    // comparison.
    if (std::ifstream existing { path, std::ios::binary })
    {
        std::ostringstream old;
        old << existing.rdbuf();

        if (old.str() == text)
            return true;
    }

    const auto temporary = path + ".tmp";
    std::ofstream out { temporary, std::ios::binary | std::ios::trunc };
    out << text;
    // Closing flushes what is still buffered, so a write error that shows up only now is seen by
    // the test below, before the rename can replace the old file.
    out.close();

    if (! out || std::rename (temporary.c_str(), path.c_str()) != 0)
    {
        std::remove (temporary.c_str());
        std::cerr << "quorvane-lv2-ttl: could not write " << path << "\n";
        return false;
    }

    return true;
}
} // namespace

// Returns 0 when every file is in place, 1 when one could not be written and 2 for a wrong number
// of arguments.
int main (int argc, char* argv[])
{
    if (argc != 4)
    {
        std::cerr << "Usage: quorvane-lv2-ttl BUNDLE_FOLDER DSP_BINARY UI_BINARY (\"-\" for none)\n";
        return 2;
    }

    const std::string folder = argv[1];
    const std::string uiBinary = std::string (argv[3]) == "-" ? "" : argv[3];
    const auto withUi = ! uiBinary.empty();

    // An earlier run with a UI may have left this file behind. The result is ignored, since
    // usually there is nothing to remove.
    if (! withUi)
        std::remove ((folder + "/ui.ttl").c_str());

    // The chain stops at the first file that fails; those written before it stay.
    return write (folder, "manifest.ttl", manifest (argv[2], uiBinary)) && write (folder, "dsp.ttl", dsp (withUi))
                   && write (folder, "presets.ttl", presets()) && (! withUi || write (folder, "ui.ttl", ui()))
               ? 0
               : 1;
}
