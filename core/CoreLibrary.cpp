// quillmere_core is assembled from the object libraries of its parts; this
// unit only gives the archive a member of its own.
namespace quillmere {
int coreLibraryVersion() {
    return 1;
}
} // namespace quillmere
