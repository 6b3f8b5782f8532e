# HTML-to-Markdown conversion throughput, with images decoded as the note writer does.
quillmere_bench(bench_converter ConverterBench.cpp core_html core_datauri core_unicode)
