# Our Markdown read back by a real CommonMark renderer (cmark-gfm, tests and
# fuzzing only): no input crashes the check, and no visible character is lost
# or added.
include(${PROJECT_SOURCE_DIR}/tests/core/oracle/CmarkGFM.cmake)
quillmere_fuzz(oracle MarkdownOracleFuzz.cpp core_html core_datauri core_unicode quillmere_cmark_gfm)
