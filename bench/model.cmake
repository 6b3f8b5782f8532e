# The export model's own overhead per note: a run of 10,000 small notes over a
# substitute bridge that answers at once; notes per second and peak memory.
quillmere_bench(bench_model_run ModelRunBench.cpp quillmere_model)
