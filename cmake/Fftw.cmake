# FFTW for the shared code: JUCE's FFT (and so the convolution) runs on it. Static, so users need
# nothing installed and JUCE can never fall back to its slower FFT unnoticed.
#   include (cmake/Fftw.cmake) after the shared-code target exists; then, for each plug-in binary,
#   quelmira_keep_fftw_private (target).

find_library (QUELMIRA_FFTW3F_STATIC NAMES libfftw3f.a REQUIRED)
message (STATUS "FFTW (single precision, static): ${QUELMIRA_FFTW3F_STATIC}")

target_compile_definitions (QuelmiraConvolutionReverb PUBLIC JUCE_DSP_USE_STATIC_FFTW=1)
target_link_libraries (QuelmiraConvolutionReverb PUBLIC ${QUELMIRA_FFTW3F_STATIC})

# The --wrap: FFTW's kernel allocator goes through source/dsp/FftwScratch.cpp in everything that
# links it, so its transforms borrow prepared memory on the audio thread instead of calling the
# heap. The --undefined keeps the wrapper in a link that would otherwise drop it from the archive.
target_link_options (QuelmiraConvolutionReverb INTERFACE
    "LINKER:--wrap=fftwf_kernel_malloc,--wrap=fftwf_kernel_free,--undefined=__wrap_fftwf_kernel_malloc")

# Keeps FFTW's symbols out of a bundle's exports, so they never meet a host's own FFTW.
function (quelmira_keep_fftw_private target)
    target_link_options (${target} PRIVATE "LINKER:--exclude-libs,libfftw3f.a")
endfunction()
