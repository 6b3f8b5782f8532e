# Building the export plan of a large library.
quillmere_bench(bench_plan PlanBench.cpp core_plan core_records core_names core_unicode)
