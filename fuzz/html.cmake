# The tokenizer, the character-reference decoder and the data-URI decoder.
quillmere_fuzz(tokenizer TokenizerFuzz.cpp core_html core_unicode)
quillmere_fuzz(entities EntitiesFuzz.cpp core_html core_unicode)
quillmere_fuzz(data_uri DataURIFuzz.cpp core_datauri core_unicode)
