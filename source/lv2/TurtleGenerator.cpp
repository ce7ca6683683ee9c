/*
 * Builds the LV2 bundle's two Turtle files as text and writes them into the directory given on the
 * command line. manifest() names the plug-in and its UI and points both at the description file.
 * description() lists every port in index order: audio inputs, audio outputs, one control port per
 * parameter-table entry, then the enabled port. It takes indices and symbols from lv2_ports, so
 * the description matches the ports the binary connects. main writes manifest.ttl first and the
 * description only if that succeeded.
 */
#include "Lv2Ports.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

// Writes the LV2 bundle's description (manifest.ttl and the plug-in's own file) from the parameter
// table, so the ports hosts see cannot drift from the parameters the processor has. The build runs
// it after linking the bundle:
//   quelmira-lv2-turtle BUNDLE_DIRECTORY VERSION

namespace
{
    // Both the manifest's rdfs:seeAlso and the file main writes use this one name, so the two
    // always agree.
    constexpr auto descriptionFile = "QuelmiraConvolutionReverb.ttl";

    /** Always with a decimal point: an integer literal is an xsd:integer, which checkers reject for a
        float port's range. */
    std::string decimal (float value)
    {
        char text[64];
        // Nine significant digits are enough for any float to read back unchanged; an exponent
        // such as "1e+20" already marks a non-integer literal.
        std::snprintf (text, sizeof (text), "%.9g", (double) value);
        std::string result (text);

        // For example 20.0f prints as "20" and becomes "20.0", while 0.5 prints as "0.5" and is
        // left alone.
        if (result.find_first_of (".e") == std::string::npos)
            result += ".0";

        return result;
    }

    std::string manifest()
    {
        std::ostringstream out;
        // The UI is declared with the same binary as the plug-in, since both are built into one
        // shared object.
        out << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
               "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
               "@prefix ui:   <http://lv2plug.in/ns/extensions/ui#> .\n\n"
            << "<" << lv2_ports::pluginUri << ">\n"
               "    a lv2:Plugin ;\n"
               "    lv2:binary <" << lv2_ports::binary << "> ;\n"
               "    rdfs:seeAlso <" << descriptionFile << "> .\n\n"
            << "<" << lv2_ports::uiUri << ">\n"
               "    a ui:X11UI ;\n"
               "    lv2:binary <" << lv2_ports::binary << "> ;\n"
               "    rdfs:seeAlso <" << descriptionFile << "> .\n";
        return out.str();
    }

    // Channel 0 is designated left and any other channel right; the name counts from one, so
    // channel 0 of the inputs is "Audio Input 1".
    void audioPort (std::ostream& out, uint32_t index, const char* symbol, bool input, int channel)
    {
        out << "    [\n"
               "        a lv2:AudioPort , lv2:" << (input ? "InputPort" : "OutputPort") << " ;\n"
               "        lv2:index " << index << " ;\n"
               "        lv2:symbol \"" << symbol << "\" ;\n"
               "        lv2:name \"" << (input ? "Audio Input " : "Audio Output ") << channel + 1 << "\" ;\n"
               "        lv2:designation pg:" << (channel == 0 ? "left" : "right") << " ;\n"
               "        pg:group <" << lv2_ports::pluginUri << (input ? "#input" : "#output") << "> ;\n"
               "    ] ,\n";
    }

    // The symbol is the table's id, which hosts store sessions by, so changing an id breaks saved
    // sessions.
    void parameterPort (std::ostream& out, uint32_t index, const parameters::Definition& d)
    {
        out << "    [\n"
               "        a lv2:ControlPort , lv2:InputPort ;\n"
               "        lv2:index " << index << " ;\n"
               "        lv2:symbol \"" << d.id << "\" ;\n"
               "        lv2:name \"" << d.name << "\" ;\n"
               "        lv2:default " << decimal (d.defaultValue) << " ;\n"
               "        lv2:minimum " << decimal (d.start) << " ;\n"
               "        lv2:maximum " << decimal (d.end) << " ;\n";

        // The unit is appended after the units: prefix, so it must be a name from that vocabulary;
        // a null unit leaves the port without one.
        if (d.unit != nullptr)
            out << "        units:unit units:" << d.unit << " ;\n";

        out << "    ] ,\n";
    }

    void portGroup (std::ostream& out, bool input)
    {
        // These group URIs must match the ones audioPort writes in pg:group, the plug-in URI
        // followed by "#input" or "#output".
        out << "<" << lv2_ports::pluginUri << (input ? "#input" : "#output") << ">\n"
               "    a pg:StereoGroup , pg:" << (input ? "InputGroup" : "OutputGroup") << " ;\n"
               "    lv2:symbol \"" << (input ? "input" : "output") << "\" ;\n"
               "    rdfs:label \"" << (input ? "Input" : "Output") << "\" .\n\n";
    }

    std::string description (const std::string& version)
    {
        // Kept in angle brackets for reuse as the subject here and in each ui:portNotification
        // below.
        const auto plugin = std::string ("<") + lv2_ports::pluginUri + ">";
        std::ostringstream out;

        out << "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
               "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
               "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
               "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
               "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
               "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
               "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
               "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
               "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
               "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n\n";

        // The project's licence is the GNU AGPL, version 3 (LICENSE).
        out << plugin << "\n"
               "    a lv2:Plugin , lv2:ReverbPlugin , doap:Project ;\n"
               "    doap:name \"QuelmiraConvolutionReverb\" ;\n"
               "    doap:license <http://spdx.org/licenses/AGPL-3.0> ;\n"
               "    doap:maintainer [\n"
               "        a foaf:Organization ;\n"
               "        foaf:name \"Velkor Quelmira\" ;\n"
               "        foaf:homepage <https://velkorquelmira.example> ;\n"
               "    ] ;\n"
               "    doap:release [ doap:revision \"" << version << "\" ] ;\n"
               "    lv2:minorVersion 0 ;\n"
               "    lv2:microVersion 0 ;\n"
               "    lv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options , bufsz:boundedBlockLength ;\n"
               "    opts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n"
               "    ui:ui <" << lv2_ports::uiUri << "> ;\n"
               "    lv2:port\n";

        // Written in index order, so the Turtle reads in the same sequence the plug-in numbers its
        // ports.
        for (uint32_t ch = 0; ch < lv2_ports::numAudioChannels; ++ch)
            audioPort (out, lv2_ports::firstAudioInput + ch, lv2_ports::audioInputSymbols[ch], true, (int) ch);

        for (uint32_t ch = 0; ch < lv2_ports::numAudioChannels; ++ch)
            audioPort (out, lv2_ports::firstAudioOutput + ch, lv2_ports::audioOutputSymbols[ch], false, (int) ch);

        for (uint32_t i = 0; i < lv2_ports::numParameters; ++i)
            parameterPort (out, lv2_ports::parameterPort (i), parameters::table[i]);

        // This last block closes the lv2:port list; its default of 1.0 means the plug-in processes
        // until the host bypasses it.
        out << "    [\n"
               "        a lv2:ControlPort , lv2:InputPort ;\n"
               "        lv2:index " << lv2_ports::enabled << " ;\n"
               "        lv2:symbol \"enabled\" ;\n"
               "        lv2:name \"Enabled\" ;\n"
               "        lv2:designation lv2:enabled ;\n"
               "        lv2:portProperty lv2:toggled , lv2:integer ;\n"
               "        lv2:default 1.0 ;\n"
               "        lv2:minimum 0.0 ;\n"
               "        lv2:maximum 1.0 ;\n"
               "    ] .\n\n";

        portGroup (out, true);
        portGroup (out, false);

        // The window: the editor, embedded in the host's window and run from the host's idle calls.
        // It reaches the processor (for LOAD IR) through instance access, so DSP and UI share one binary.
        out << "<" << lv2_ports::uiUri << ">\n"
               "    a ui:X11UI ;\n"
               "    lv2:binary <" << lv2_ports::binary << "> ;\n"
               "    lv2:requiredFeature ui:idleInterface , ui:parent , <http://lv2plug.in/ns/ext/instance-access> ;\n"
               "    lv2:optionalFeature ui:resize , ui:touch , ui:noUserResize ;\n"
               "    lv2:extensionData ui:idleInterface";

        // One notification per parameter, so the host sends the window each control port's value
        // as a single float, the only form the UI's portEvent accepts; each entry opens with " ;"
        // to join the list started on the extensionData line.
        for (const auto& d : parameters::table)
            out << " ;\n"
                   "    ui:portNotification [ ui:plugin " << plugin << " ; lv2:symbol \"" << d.id << "\" ; ui:protocol ui:floatProtocol ]";

        // The full stop closes the UI's statement whether or not any notification was written.
        out << " .\n";
        return out.str();
    }

    bool write (const std::string& path, const std::string& text)
    {
        // Truncation replaces an earlier run's file, and binary mode keeps the newlines exactly as
        // written.
        std::ofstream file (path, std::ios::binary | std::ios::trunc);
        file << text;
        file.close();
        // Closing flushes first, so fail() afterwards reports a failure to open, write or flush.
        return ! file.fail();
    }
}

int main (int argc, char** argv)
{
    // Exit code 2 for wrong usage, kept apart from 1 for a failed write.
    if (argc != 3)
    {
        std::cerr << "usage: quelmira-lv2-turtle BUNDLE_DIRECTORY VERSION\n";
        return 2;
    }

    const std::string bundle (argv[1]);
    // The && means a failed manifest leaves the description file untouched.
    const auto ok = write (bundle + "/manifest.ttl", manifest())
                 && write (bundle + "/" + descriptionFile, description (argv[2]));

    if (! ok)
        std::cerr << "quelmira-lv2-turtle: cannot write into " << bundle << '\n';

    return ok ? 0 : 1;
}
