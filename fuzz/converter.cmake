# The HTML-to-Markdown converter, with images answered as the note writer does.
quillmere_fuzz(converter ConverterFuzz.cpp core_html core_datauri core_unicode)
