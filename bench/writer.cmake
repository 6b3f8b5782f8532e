# Notes written per second, beside the bare cost of creating as many files.
quillmere_bench(bench_writer NoteWriterBench.cpp quillmere_core)
