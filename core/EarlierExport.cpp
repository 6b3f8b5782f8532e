#include "core/EarlierExport.h"

#include "core/ISODate.h"

#include <algorithm>

namespace quillmere {

EarlierExport::EarlierExport(ExportManifest manifest) : manifest_(std::move(manifest)) {
    byId_.reserve(manifest_.notes.size());
    for (std::size_t i = 0; i < manifest_.notes.size(); ++i) {
        // An id listed twice is not trusted for either entry.
        const auto [at, added] = byId_.emplace(manifest_.notes[i].id, i);
        if (!added) {
            at->second = manifest_.notes.size();
        }
    }
}

const ExportManifest::Note* EarlierExport::unchanged(const NoteState& note) const {
    const auto found = byId_.find(std::string(note.id));
    if (found == byId_.end() || found->second >= manifest_.notes.size()) {
        return nullptr;
    }
    const ExportManifest::Note& earlier = manifest_.notes[found->second];
    const auto then =
        ISODate::parse(earlier.modified ? std::optional<std::string_view>(*earlier.modified) : std::nullopt);
    const auto now = ISODate::parse(note.modified);
    if (!then || !now || *then != *now) {
        return nullptr;
    }
    if (earlier.title != note.title || earlier.folder != note.folder || earlier.locked != note.locked ||
        !std::equal(earlier.attachmentIds.begin(), earlier.attachmentIds.end(), note.attachmentIds.begin(),
                    note.attachmentIds.end())) {
        return nullptr;
    }
    return &earlier;
}

std::vector<const ExportManifest::Note*> EarlierExport::gone(const std::unordered_set<std::string>& current) const {
    std::vector<const ExportManifest::Note*> result;
    for (const auto& note : manifest_.notes) {
        if (!current.contains(note.id)) {
            result.push_back(&note);
        }
    }
    return result;
}

} // namespace quillmere
