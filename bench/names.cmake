# Safe names per second on a mix of titles.
quillmere_bench(bench_names SafeNameBench.cpp core_names core_unicode)
