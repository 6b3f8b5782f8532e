# The decoders of the scripts' two JSON documents; decoded scans also go
# through the plan builder.
quillmere_fuzz(scan_result ScanResultFuzz.cpp core_records core_plan core_names core_unicode)
quillmere_fuzz(export_batch ExportBatchFuzz.cpp core_records)
# The manifest an earlier export keeps of its notes.
quillmere_fuzz(export_manifest ExportManifestFuzz.cpp core_plan core_records core_names core_unicode)
