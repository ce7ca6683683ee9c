# Lets an executable use the plug-in's shared-code target: it links the compiled code and sees the
# same JUCE headers and definitions, without compiling a second copy of the JUCE modules.
function (quelmira_use_shared_code target)
    target_link_libraries (${target} PRIVATE QuelmiraConvolutionReverb)
    target_include_directories (${target} PRIVATE
        $<TARGET_PROPERTY:QuelmiraConvolutionReverb,INCLUDE_DIRECTORIES>)
    target_compile_definitions (${target} PRIVATE
        $<TARGET_PROPERTY:QuelmiraConvolutionReverb,COMPILE_DEFINITIONS>)
endfunction()
