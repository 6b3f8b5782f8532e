# HTML-to-Markdown conversion throughput, with images decoded as the note writer does.
# Peak memory per input byte: operator new is replaced in this program only.
quillmere_bench(bench_converter ConverterBench.cpp core_html core_datauri core_unicode quillmere_test_heap)
