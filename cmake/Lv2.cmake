# The LV2 bundle, in build/QuelmiraConvolutionReverb_artefacts/<config>/LV2/QuelmiraConvolutionReverb.lv2:
# the project's own client (source/lv2/) on the LV2 C API, not JUCE's LV2 wrapper, whose parameters
# are LV2 properties that no host owns (docs/architecture.md). The shared processor sits behind
# control ports the host owns, and the editor is an X11 UI in the same binary (it reaches the
# processor through instance access). Target QuelmiraConvolutionReverb_LV2; its
# JUCE_PLUGIN_ARTEFACT_FILE property names the bundle, as the VST3 target's does, for the tests and
# the install rules.

find_path (QUELMIRA_LV2_INCLUDE_DIR lv2/core/lv2.h REQUIRED)
find_package (X11 REQUIRED)

set (quelmira_lv2_bundle "${CMAKE_BINARY_DIR}/QuelmiraConvolutionReverb_artefacts/$<CONFIG>/LV2/QuelmiraConvolutionReverb.lv2")
set (quelmira_lv2_sources source/lv2/Lv2Plugin.cpp source/lv2/Lv2Ui.cpp source/lv2/X11Atoms.cpp)

# The client's code, compiled once for the bundle and for the tests that run it in their own process
# (the window's writes beside the audio thread, under ThreadSanitizer among them).
add_library (QuelmiraLv2Client OBJECT ${quelmira_lv2_sources})
quelmira_use_shared_code (QuelmiraLv2Client)
target_include_directories (QuelmiraLv2Client PUBLIC "${QUELMIRA_LV2_INCLUDE_DIR}" source/lv2)
target_link_libraries (QuelmiraLv2Client PUBLIC X11::X11)
set_target_properties (QuelmiraLv2Client PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

add_library (QuelmiraConvolutionReverb_LV2 MODULE source/PluginModule.cpp)
quelmira_use_shared_code (QuelmiraConvolutionReverb_LV2)
quelmira_keep_fftw_private (QuelmiraConvolutionReverb_LV2)
target_link_libraries (QuelmiraConvolutionReverb_LV2 PRIVATE QuelmiraLv2Client)

# Only the two descriptors are exported, so the bundle's copies of JUCE and FFTW never meet a host's.
target_link_options (QuelmiraConvolutionReverb_LV2 PRIVATE
    "LINKER:--version-script=${PROJECT_SOURCE_DIR}/source/lv2/exports.map"
    "LINKER:--no-undefined")

set_target_properties (QuelmiraConvolutionReverb_LV2 PROPERTIES
    PREFIX ""
    OUTPUT_NAME QuelmiraConvolutionReverb
    LIBRARY_OUTPUT_DIRECTORY "${quelmira_lv2_bundle}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${PROJECT_SOURCE_DIR}/source/lv2/exports.map"
    JUCE_PLUGIN_ARTEFACT_FILE "${quelmira_lv2_bundle}")

set_source_files_properties (${quelmira_lv2_sources} source/lv2/TurtleGenerator.cpp PROPERTIES COMPILE_OPTIONS "-Werror")

# The Turtle, from the parameter table, written into the bundle after each link.
add_executable (QuelmiraLv2Turtle source/lv2/TurtleGenerator.cpp)
set_target_properties (QuelmiraLv2Turtle PROPERTIES OUTPUT_NAME quelmira-lv2-turtle)
quelmira_use_shared_code (QuelmiraLv2Turtle)

# The bundle holds only what this build writes (not files an earlier build left there).
add_custom_command (TARGET QuelmiraConvolutionReverb_LV2 PRE_LINK
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${quelmira_lv2_bundle}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${quelmira_lv2_bundle}"
    VERBATIM)
add_custom_command (TARGET QuelmiraConvolutionReverb_LV2 POST_BUILD
    COMMAND QuelmiraLv2Turtle "$<TARGET_FILE_DIR:QuelmiraConvolutionReverb_LV2>" "${PROJECT_VERSION}"
    VERBATIM)
add_dependencies (QuelmiraConvolutionReverb_LV2 QuelmiraLv2Turtle)
