# Safe names: no input crashes it, and every result keeps its promises.
quillmere_fuzz(safe_name SafeNameFuzz.cpp core_names core_unicode)
