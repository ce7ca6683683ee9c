# Finds JUCE: the JUCE_DIR cache or environment variable if given, otherwise the tree that
# `make setup` (scripts/setup.sh) obtains into the user's cache. Configuring installs nothing.
set (JUCE_DIR "$ENV{JUCE_DIR}" CACHE PATH "JUCE 8 source tree (empty: the one `make setup` obtains)")

if (NOT JUCE_DIR)
    if (DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
        set (quelmira_cache "$ENV{XDG_CACHE_HOME}/quelmira")
    else()
        set (quelmira_cache "$ENV{HOME}/.cache/quelmira")
    endif()

    if (EXISTS "${quelmira_cache}/juce-8.0.6/modules/juce_core/juce_core.h")
        set (JUCE_DIR "${quelmira_cache}/juce-8.0.6" CACHE PATH "JUCE 8 source tree (empty: the one `make setup` obtains)" FORCE)
    else()
        message (FATAL_ERROR "JUCE 8.0.6 not found: run 'make setup' (it installs the build dependencies and fetches JUCE), or pass -DJUCE_DIR=/path/to/JUCE")
    endif()
endif()

if (NOT EXISTS "${JUCE_DIR}/modules/juce_core/juce_core.h")
    message (FATAL_ERROR "JUCE_DIR=${JUCE_DIR} is not a JUCE source tree")
endif()

message (STATUS "JUCE: ${JUCE_DIR}")
