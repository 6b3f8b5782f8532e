# The decoders of the scripts' two JSON documents; decoded scans also go
# through the plan builder.
quillmere_fuzz(scan_result ScanResultFuzz.cpp core_records core_plan core_names core_unicode)
# The export answer also goes through the bridge's reader, which must agree
# with the decoder (it holds no Qt, so it is built in from its source).
quillmere_fuzz(export_batch ExportBatchFuzz.cpp core_records core_unicode)
target_sources(fuzzcheck_export_batch PRIVATE ${PROJECT_SOURCE_DIR}/tools/ExportAnswer.cpp)
if(TARGET fuzz_export_batch)
    target_sources(fuzz_export_batch PRIVATE ${PROJECT_SOURCE_DIR}/tools/ExportAnswer.cpp)
endif()
