# The disk-image tool's attach answer: the property-list reader (XML and binary).
quillmere_fuzz(attach_plist AttachPlistFuzz.cpp quillmere_tools)
