# The Notes scripts through the script-host stand-in, on the sample library
# and a generated 10,000-note library: Apple Events per scanned folder and per
# exported note (with and without properties()) against their goals, what a
# failed batch costs to read again note by note, notes per second, the
# projected time of a whole export at 50 and 150 ms per event, and an update
# after a week's changes to 1 % of the generated library against the full
# export's events. A goal missed fails the target.
#   ninja bench_standin
add_custom_target(bench_standin
    COMMAND node ${CMAKE_CURRENT_SOURCE_DIR}/standin-bench.js ${QUILLMERE_BIN_DIR} ${CMAKE_CURRENT_BINARY_DIR}/standin
        --notes 10000 --folders 200
    DEPENDS quillmere_standins
    USES_TERMINAL
    COMMENT "Measuring the Notes scripts on the sample library and a generated 10,000-note library"
    VERBATIM)
