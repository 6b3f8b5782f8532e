# Decoding the scripts' JSON: MB/s on a 60 MB export batch and on a large scan.
quillmere_bench(bench_records RecordsBench.cpp core_records core_unicode)
