#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillmere {

// Hands out names within one directory so that no two entries collide. Names
// are compared by their key: NFC, then the full lower-case mapping, so names
// that differ only in case or in composed versus decomposed form are the same.
// A plain value without locking, used by one task at a time.
struct UniqueNamer {
    // The keys of all names taken in this directory.
    std::unordered_set<std::string> used;

    // A namer whose `used` holds the keys of `reserved`.
    explicit UniqueNamer(const std::vector<std::string>& reserved = {});

    // Takes `stem` + "." + `extension` (or `stem` alone when `extension` is
    // empty) and returns the stem to use: `stem` itself, or `stem`, a space and
    // the first number from 2 upward whose name is still free ("photo 2" for
    // "photo.jpg"). The stem is never shortened.
    std::string claim(std::string_view stem, std::string_view extension);

    // Takes a note's two names at once: the file (result + ".md") and its
    // attachment folder (the result alone). Returns `stem` or `stem` + " N".
    std::string claimNote(std::string_view stem);

    // What claimNote(stem) would return now, without taking it.
    std::string peekNote(std::string_view stem) const;

private:
    // The first free stem for a note asked as `stem`, with the keys of its
    // file and folder, and the counter after it when a number was needed (else 0).
    struct FreeNote {
        std::string stem;
        std::string fileKey;
        std::string folderKey;
        std::uint64_t nextCounter;
    };
    FreeNote freeNote(std::string_view stem) const;

    // Per exact request, the counter below which every candidate is known to
    // be taken; names are never released, so this only saves work and never
    // changes a result (many notes with one title stay linear).
    std::unordered_map<std::string, std::uint64_t> nextCounter_;
};

} // namespace quillmere
