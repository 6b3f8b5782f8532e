#include "core/UniqueNamer.h"

#include "core/UnicodeText.h"

namespace quillmere {

namespace {

std::string keyOf(std::string_view name) {
    return UnicodeText::comparisonKey(name);
}

std::string numbered(std::string_view stem, std::uint64_t counter) {
    std::string out(stem);
    out.push_back(' ');
    out += std::to_string(counter);
    return out;
}

// The cache entry of one exact request: its kind, then the ending with its
// length (so no two requests share an entry), then the stem.
std::string requestKey(char kind, std::string_view ending, std::string_view stem) {
    std::string out(1, kind);
    out += std::to_string(ending.size());
    out.push_back(':');
    out.append(ending);
    out.append(stem);
    return out;
}

} // namespace

UniqueNamer::UniqueNamer(const std::vector<std::string>& reserved) {
    used.reserve(reserved.size());
    for (const std::string& name : reserved) {
        used.insert(keyOf(name));
    }
}

std::string UniqueNamer::claim(std::string_view stem, std::string_view extension) {
    std::string ending;
    if (!extension.empty()) {
        ending.push_back('.');
        ending.append(extension);
    }
    const std::string request = requestKey('c', ending, stem);
    std::uint64_t counter = 2;
    std::string candidate(stem);
    std::string key = keyOf(candidate + ending);
    if (used.count(key) != 0) {
        // Every candidate below the remembered counter was found taken before,
        // and names are never given back.
        if (const auto hint = nextCounter_.find(request); hint != nextCounter_.end()) {
            counter = hint->second;
        }
        do {
            candidate = numbered(stem, counter);
            ++counter;
            key = keyOf(candidate + ending);
        } while (used.count(key) != 0);
        nextCounter_[request] = counter;
    }
    used.insert(std::move(key));
    return candidate;
}

UniqueNamer::FreeNote UniqueNamer::freeNote(std::string_view stem) const {
    FreeNote found{std::string(stem), keyOf(std::string(stem) + ".md"), keyOf(stem), 0};
    const auto taken = [this, &found] { return used.count(found.fileKey) != 0 || used.count(found.folderKey) != 0; };
    if (taken()) {
        std::uint64_t counter = 2;
        if (const auto hint = nextCounter_.find(requestKey('n', "", stem)); hint != nextCounter_.end()) {
            counter = hint->second;
        }
        do {
            found.stem = numbered(stem, counter);
            found.fileKey = keyOf(found.stem + ".md");
            found.folderKey = keyOf(found.stem);
            ++counter;
        } while (taken());
        found.nextCounter = counter;
    }
    return found;
}

std::string UniqueNamer::claimNote(std::string_view stem) {
    FreeNote found = freeNote(stem);
    if (found.nextCounter != 0) {
        nextCounter_[requestKey('n', "", stem)] = found.nextCounter;
    }
    used.insert(std::move(found.fileKey));
    used.insert(std::move(found.folderKey));
    return std::move(found.stem);
}

std::string UniqueNamer::peekNote(std::string_view stem) const {
    return freeNote(stem).stem;
}

} // namespace quillmere
