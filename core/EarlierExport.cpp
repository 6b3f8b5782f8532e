#include "core/EarlierExport.h"

#include "core/FileNames.h"
#include "core/ISODate.h"
#include "core/UnicodeText.h"
#include "core/UniqueNamer.h"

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
    // Only a note written there in full can be taken: not a locked one, nor
    // one with something missing (Notes may give all of it now).
    if (earlier.locked || !earlier.missing.empty() || !earlier.listedAs || !earlier.markdownFile ||
        earlier.files.empty()) {
        return nullptr;
    }
    // The ids alone: the names and addresses the scan read are not part of the key.
    if (!note.attachments || earlier.title != note.title || earlier.folder != note.folder ||
        earlier.locked != note.locked ||
        !std::equal(earlier.attachmentIds.begin(), earlier.attachmentIds.end(), note.attachments->begin(),
                    note.attachments->end(),
                    [](const std::string& id, const ScanAttachment& attachment) { return id == attachment.id; })) {
        return nullptr;
    }
    return &earlier;
}

EarlierExport::NoteState EarlierExport::stateOf(const ScanNote& note, std::string_view folder) {
    NoteState state;
    state.id = note.id;
    if (note.modified) {
        state.modified = *note.modified;
    }
    state.title = note.name && !note.name->empty() ? std::string_view(*note.name) : untitledTitle;
    state.folder = folder;
    state.locked = note.locked;
    if (note.attachments) {
        state.attachments = std::span<const ScanAttachment>(*note.attachments);
    }
    return state;
}

EarlierExport::Counts EarlierExport::counts(const ExportPlan& plan) const {
    Counts counts;
    for (const ExportPlan::Folder& planned : plan.folders) {
        const std::string folder = planned.directory();
        // Names are handed out in the plan's order, as the export hands them
        // out: an unchanged note is taken only where it keeps its name.
        UniqueNamer namer(planned.childNames);
        for (const ScanNote& note : planned.notes) {
            const ExportManifest::Note* earlier = unchanged(stateOf(note, folder));
            if (earlier && earlier->markdownFile == folder + "/" + namer.peekNote(earlier->nameBase) + ".md") {
                namer.claimNote(earlier->nameBase);
                ++counts.taken;
                continue;
            }
            ++counts.changed;
            // A note asked of Notes takes the name of its title; one without
            // a title is named after its text, which only the export reads.
            const std::string_view title =
                note.name ? UnicodeText::trimSpaceAndLineBreaks(*note.name) : std::string_view();
            if (!title.empty() && !note.locked) {
                namer.claimNote(FileNames::safeName(title, untitledTitle));
            }
        }
    }
    return counts;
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
