# The attach answer read at a real and a hostile size; the password's NFC form.
quillmere_bench(bench_secret SecretBench.cpp quillmere_tools)
