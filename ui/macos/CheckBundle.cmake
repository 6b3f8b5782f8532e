# Run at install time on the deployed bundle QUILLMERE_BUNDLE: every Mach-O
# file in it may load only what is inside the bundle or part of the system,
# and none may need a newer macOS than QUILLMERE_MACOS_MINIMUM (a library
# built for a newer one would stop the application at launch there).

file(GLOB_RECURSE candidates LIST_DIRECTORIES false "${QUILLMERE_BUNDLE}/Contents/MacOS/*"
     "${QUILLMERE_BUNDLE}/Contents/Frameworks/*" "${QUILLMERE_BUNDLE}/Contents/PlugIns/*")
set(problems "")
foreach(file IN LISTS candidates)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    execute_process(COMMAND file -b "${file}" OUTPUT_VARIABLE kind OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT kind MATCHES "Mach-O")
        continue()
    endif()
    execute_process(COMMAND otool -l "${file}" OUTPUT_VARIABLE commands)
    # The libraries it loads: otool -L lists the file's own id first for a library.
    execute_process(COMMAND otool -L "${file}" OUTPUT_VARIABLE loads)
    string(REPLACE "\n" ";" loads "${loads}")
    foreach(line IN LISTS loads)
        if(line MATCHES "^[\t ]+([^ ]+) \\(")
            set(path "${CMAKE_MATCH_1}")
            if(NOT path MATCHES "^(@rpath/|@executable_path/|@loader_path/|/System/|/usr/lib/)")
                list(APPEND problems "${file} loads ${path}, which is not in the bundle")
            endif()
        endif()
    endforeach()
    # Where an @rpath reference is looked up: only inside the bundle.
    string(REGEX MATCHALL "LC_RPATH\n[^\n]*\n *path [^ \n]+" rpaths "${commands}")
    foreach(entry IN LISTS rpaths)
        string(REGEX MATCH "[^ ]+$" rpath "${entry}")
        if(NOT rpath MATCHES "^@(executable_path|loader_path)")
            list(APPEND problems "${file} looks for libraries in ${rpath}, outside the bundle")
        endif()
    endforeach()
    # The oldest macOS it runs on (LC_BUILD_VERSION's minos, or the older LC_VERSION_MIN_MACOSX).
    string(REGEX MATCHALL "(minos|LC_VERSION_MIN_MACOSX[^\n]*\n[^\n]*\n *version) [0-9.]+" versions "${commands}")
    foreach(entry IN LISTS versions)
        string(REGEX MATCH "[0-9.]+$" version "${entry}")
        if(version VERSION_GREATER QUILLMERE_MACOS_MINIMUM)
            list(APPEND problems "${file} needs macOS ${version}, newer than ${QUILLMERE_MACOS_MINIMUM}")
        endif()
    endforeach()
endforeach()
if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "The deployed bundle would not run on every macOS it claims:\n  ${text}\n"
                        "Deploy libraries built for macOS ${QUILLMERE_MACOS_MINIMUM}, or configure with "
                        "-DQUILLMERE_MACOS_MINIMUM=<the newest version named above>.")
endif()
message(STATUS "Checked ${QUILLMERE_BUNDLE}: self-contained, runs on macOS ${QUILLMERE_MACOS_MINIMUM} and later")
