# HTML-to-Markdown conversion throughput, with images decoded as the note writer does.
quillmere_bench(bench_converter ConverterBench.cpp core_html core_datauri core_unicode)
# Peak memory per input byte: the heap counter replaces operator new in this program only.
target_sources(bench_converter PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/HeapCounter.cpp)
