# Tokenizer and data-URI throughput.
quillmere_bench(bench_tokenizer TokenizerBench.cpp core_html core_datauri core_unicode)
