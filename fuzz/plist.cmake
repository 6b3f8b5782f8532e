# The disk-image tool's attach answer: the reader of its XML property list.
quillmere_fuzz(attach_plist AttachPlistFuzz.cpp quillmere_tools)
