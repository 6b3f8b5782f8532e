# Run at install time, after the deployment and the check: signs the bundle
# QUILLMERE_BUNDLE from the inside out, since a signature covers the code
# nested in it and is broken by changing that code afterwards. With a real
# identity every piece gets the hardened runtime and a secure timestamp
# (what notarization asks for); ad hoc ("-") it gets neither, because the
# hardened runtime's library validation refuses libraries without a team.

set(options --force --sign "${QUILLMERE_CODESIGN_IDENTITY}")
if(NOT QUILLMERE_CODESIGN_IDENTITY STREQUAL "-")
    list(APPEND options --options runtime --timestamp)
endif()

function(quillmere_sign path)
    execute_process(COMMAND codesign ${options} ${ARGN} "${path}" RESULT_VARIABLE status ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "codesign failed for ${path}: ${error}")
    endif()
endfunction()

# 1. Loose libraries and plugins, then the frameworks (each as a whole).
file(GLOB_RECURSE libraries LIST_DIRECTORIES false "${QUILLMERE_BUNDLE}/Contents/Frameworks/*.dylib"
     "${QUILLMERE_BUNDLE}/Contents/PlugIns/*.dylib")
foreach(library IN LISTS libraries)
    if(NOT IS_SYMLINK "${library}")
        quillmere_sign("${library}")
    endif()
endforeach()
file(GLOB frameworks LIST_DIRECTORIES true "${QUILLMERE_BUNDLE}/Contents/Frameworks/*.framework")
foreach(framework IN LISTS frameworks)
    quillmere_sign("${framework}")
endforeach()

# 2. The application, with its entitlements (Apple Events, to ask Notes).
quillmere_sign("${QUILLMERE_BUNDLE}" --entitlements "${QUILLMERE_ENTITLEMENTS}")

# 3. Every nested signature holds and matches.
execute_process(COMMAND codesign --verify --strict --deep --verbose=2 "${QUILLMERE_BUNDLE}"
                RESULT_VARIABLE status ERROR_VARIABLE report)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "The signed bundle does not verify:\n${report}")
endif()
message(STATUS "Signed ${QUILLMERE_BUNDLE} as ${QUILLMERE_CODESIGN_IDENTITY}")
