# Run after JUCE's LV2 helper has written the bundle's Turtle files (a post-build step), to mend what
# it writes, so the files hold against the LV2 vocabularies (lv2_validate) and hosts show the
# plug-in as what it is:
#  - every effect is a plain lv2:Plugin, so hosts that sort plug-ins by class would not list this one
#    among the reverbs; and its maker and release are given without saying it is a doap:Project;
#  - an empty maker's e-mail address is written as `foaf:mbox <>`, which readers resolve to the file
#    itself and show as the maker's address;
#  - the editor's description lists a feature (noUserResize) as extension data and an extension
#    (options' interface) as an optional feature; each is listed where it belongs as well;
#  - the single program's preset stores a property that is described nowhere.
# The helper rewrites the files whenever the bundle is linked, and this runs after it each time.
#   cmake -D BUNDLE=path/to/Name.lv2 -D URI=plugin-uri -P Lv2Description.cmake

file (READ "${BUNDLE}/dsp.ttl" dsp)

if (NOT dsp MATCHES "Added after JUCE's description")
    string (REPLACE "\t\tfoaf:mbox <> ;\n" "" dsp "${dsp}")
    string (APPEND dsp
        "\n# Added after JUCE's description.\n"
        "<${URI}> a lv2:ReverbPlugin , doap:Project .\n\n"
        "<${URI}:Program>\n"
        "\ta rdf:Property ;\n"
        "\trdfs:label \"Program\" ;\n"
        "\trdfs:range xsd:int .\n")
    file (WRITE "${BUNDLE}/dsp.ttl" "${dsp}")
endif()

file (READ "${BUNDLE}/ui.ttl" ui)
string (REPLACE "\t\tui:noUserResize ,\n\t\tui:resize ;" "\t\tui:resize ;" ui "${ui}")
string (REPLACE "\t\topts:interface ,\n\t\topts:options ;" "\t\topts:options ;" ui "${ui}")
file (WRITE "${BUNDLE}/ui.ttl" "${ui}")
