# The Debian package, made by CPack (`make package`): the VST3 and LV2 bundles, quelmira-render with
# its manual page, and the copyright file and changelog Debian asks for. Only the Runtime component is
# packaged, so the tests, benchmarks and the demo and screenshot tools stay out.

set (QUELMIRA_PACKAGE_NAME "quelmira-convolution-reverb")
set (QUELMIRA_PACKAGE_MAINTAINER "Velkor Quelmira <packages@velkorquelmira.example>"
     CACHE STRING "Maintainer field of the Debian package")

set (package_files "${CMAKE_BINARY_DIR}/package-files")
set (doc_dir "share/doc/${QUELMIRA_PACKAGE_NAME}")

# The changelog is written by hand; a release must not ship an entry for another version.
file (STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog" changelog_head LIMIT_COUNT 1)

if (NOT changelog_head MATCHES "^${QUELMIRA_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
    message (FATAL_ERROR "packaging/changelog: the newest entry is not for version ${PROJECT_VERSION}; add one")
endif()

# The AGPL is not among Debian's common licences, so its full text goes into the copyright file,
# in the format's layout: each line indented by one space, empty lines as " .".
file (READ "${PROJECT_SOURCE_DIR}/LICENSE" agpl_text)
string (STRIP "${agpl_text}" agpl_text)
string (REPLACE "\n\n" "\n.\n" agpl_text "${agpl_text}")
string (REPLACE "\n\n" "\n.\n" agpl_text "${agpl_text}")
string (REPLACE "\n" "\n " QUELMIRA_AGPL_TEXT " ${agpl_text}")
configure_file ("${PROJECT_SOURCE_DIR}/packaging/copyright.in" "${package_files}/copyright" @ONLY)
set_property (DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/LICENSE")

# Debian wants manual pages and changelogs compressed at the highest level, without a timestamp.
find_program (QUELMIRA_GZIP gzip REQUIRED)
set (compressed_files)

foreach (source docs/quelmira-render.1 packaging/changelog)
    get_filename_component (name "${source}" NAME)
    add_custom_command (OUTPUT "${package_files}/${name}.gz"
        COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/${source}" "${package_files}/${name}"
        COMMAND "${QUELMIRA_GZIP}" -9nf "${package_files}/${name}"
        DEPENDS "${PROJECT_SOURCE_DIR}/${source}"
        VERBATIM)
    list (APPEND compressed_files "${package_files}/${name}.gz")
endforeach()

add_custom_target (QuelmiraPackageFiles ALL DEPENDS ${compressed_files})

#===============================================================================
install (TARGETS QuelmiraRender RUNTIME DESTINATION bin COMPONENT Runtime)

# The bundles as built, where Debian's hosts look for each format; the shared objects inside are
# ordinary files to Debian (0644), not programs.
foreach (format IN ITEMS VST3 LV2)
    string (TOLOWER "${format}" folder)
    install (DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:QuelmiraConvolutionReverb_${format},JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION "lib/${folder}"
        COMPONENT Runtime
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

# Stripped as Debian strips: install(TARGETS) only strips the tool's symbols, and the bundles' shared
# objects, installed as files, not at all.
install (CODE "
    if (CMAKE_INSTALL_DO_STRIP)
        file (GLOB binaries \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/quelmira-render\"
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/vst3/QuelmiraConvolutionReverb.vst3/Contents/*/*.so\"
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/lv2/QuelmiraConvolutionReverb.lv2/*.so\")
        foreach (binary IN LISTS binaries)
            execute_process (COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note --strip-unneeded \"\${binary}\"
                             COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()"
    COMPONENT Runtime)

install (FILES "${package_files}/quelmira-render.1.gz" DESTINATION share/man/man1 COMPONENT Runtime)
install (FILES "${package_files}/copyright" "${package_files}/changelog.gz" DESTINATION "${doc_dir}" COMPONENT Runtime)

#===============================================================================
# The Makefile builds what is installed before it runs cpack; installing must not build everything.
set (CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME "${QUELMIRA_PACKAGE_NAME}")
set (CPACK_PACKAGE_VENDOR "Velkor Quelmira")
set (CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set (CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set (CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Runtime;/")
set (CPACK_STRIP_FILES ON)
set (CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo convolution reverb LV2 and VST3 plug-in and render tool")
set (CPACK_PACKAGE_DESCRIPTION
"QuelmiraConvolutionReverb is a stereo convolution reverb as an audio effect
plug-in for Linux hosts, in the LV2 and VST3 formats. It loads an impulse
response (WAV or AIFF) and shapes the reverb with pre-delay, high-pass and
low-pass filters, wet and dry levels and output gain, with no latency. The
convolution runs on FFTW, which is built in.

The package also contains quelmira-render, a command-line tool that runs
audio files through the plug-in's own processor without a host, one file at
a time or a batch in parallel.")

set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUELMIRA_PACKAGE_MAINTAINER}")
set (CPACK_DEBIAN_PACKAGE_SECTION sound)
set (CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set (CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velkorquelmira.example")
# dpkg-shlibdeps finds the run-time libraries the binaries link.
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set (CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# How LV2 hosts' packages find plug-ins (Debian's LV2 plug-ins say so).
set (CPACK_DEBIAN_PACKAGE_PROVIDES lv2-plugin)

include (CPack)

# Where `make package` puts the .deb, for the package test.
execute_process (COMMAND dpkg --print-architecture OUTPUT_VARIABLE debian_architecture
                 OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE dpkg_result)

if (dpkg_result EQUAL 0)
    set (QUELMIRA_DEB_FILE "${CPACK_PACKAGE_DIRECTORY}/${QUELMIRA_PACKAGE_NAME}_${PROJECT_VERSION}_${debian_architecture}.deb")
endif()
