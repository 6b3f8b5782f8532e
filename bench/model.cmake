# The export model's own overhead per note: a run of 10,000 small notes over a
# substitute bridge that answers at once; notes per second and peak memory.
quillmere_bench(bench_model_run ModelRunBench.cpp quillmere_model quillmere_test_support)
# The memory one 20 MB note costs the application: the real model, bridge,
# export script and script-host stand-in; peak heap as a multiple of the note.
quillmere_bench(bench_big_note BigNoteBench.cpp quillmere_model quillmere_test_support quillmere_test_heap)
target_compile_definitions(bench_big_note PRIVATE QUILLMERE_BIN_DIR="${QUILLMERE_BIN_DIR}")
add_dependencies(bench_big_note quillmere_standins)
