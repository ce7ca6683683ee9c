# Resolves JUCE_DIR: the cache variable or environment variable if given, otherwise the
# tree that scripts/setup.sh obtains (and installs build dependencies for).
set (JUCE_DIR "$ENV{JUCE_DIR}" CACHE PATH "JUCE 8 source tree (empty: obtained by scripts/setup.sh)")

if (NOT JUCE_DIR)
    execute_process (
        COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/scripts/setup.sh"
        OUTPUT_VARIABLE setup_output
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE setup_result)

    if (NOT setup_result EQUAL 0)
        message (FATAL_ERROR "scripts/setup.sh failed (see above); fix the cause or pass -DJUCE_DIR=/path/to/JUCE")
    endif()

    string (REGEX REPLACE ".*\n" "" setup_output "${setup_output}")
    set (JUCE_DIR "${setup_output}" CACHE PATH "JUCE 8 source tree (empty: obtained by scripts/setup.sh)" FORCE)
endif()

if (NOT EXISTS "${JUCE_DIR}/modules/juce_core/juce_core.h")
    message (FATAL_ERROR "JUCE_DIR=${JUCE_DIR} is not a JUCE source tree")
endif()

message (STATUS "JUCE: ${JUCE_DIR}")
