# The Notes scripts through the script-host stand-in on a generated
# 10,000-note library: notes per second and Apple Events per note.
#   ninja bench_standin
add_custom_target(bench_standin
    COMMAND node ${CMAKE_CURRENT_SOURCE_DIR}/standin-bench.js ${QUILLMERE_BIN_DIR} ${CMAKE_CURRENT_BINARY_DIR}/standin
        --notes 10000 --folders 200
    DEPENDS quillmere_standins
    USES_TERMINAL
    COMMENT "Measuring the Notes scripts on a generated 10,000-note library"
    VERBATIM)
