# Lets an executable use a library that compiles JUCE modules (the plug-in's shared-code target, or
# the built-in-FFT DSP library): it links the compiled code and sees the same JUCE headers and
# definitions, without compiling a second copy of the JUCE modules.
function (quelmira_use_juce_library target library)
    target_link_libraries (${target} PRIVATE ${library})
    target_include_directories (${target} PRIVATE
        $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
    target_compile_definitions (${target} PRIVATE
        $<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>)
endfunction()

function (quelmira_use_shared_code target)
    quelmira_use_juce_library (${target} QuelmiraConvolutionReverb)
endfunction()
