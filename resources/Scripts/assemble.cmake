# Builds one Notes script: the script's own part with the shared prelude
# written in at its "// @prelude" line, so the result runs on its own.
#   cmake -DPART=<scan.js.in> -DPRELUDE=<prelude.js> -DOUTPUT=<scan.js> -P assemble.cmake
file(READ ${PART} part)
file(READ ${PRELUDE} prelude)
string(FIND "${part}" "// @prelude\n" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${PART} has no \"// @prelude\" line")
endif()
string(REPLACE "// @prelude\n" "${prelude}" script "${part}")
get_filename_component(name ${OUTPUT} NAME)
set(header "// Built from resources/Scripts/${name}.in and prelude.js: edit those, not this file.\n")
file(WRITE ${OUTPUT}.tmp "${header}${script}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
