#pragma once
// What an export holds, written inside it so that a later export can take
// each unchanged note from it instead of asking Notes again: for every note
// its id, the state it was exported in, where its files went, and the SHA-256
// of each file as written. A file that no longer has its hash was edited
// after the export and is never carried into a later one.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmere {

struct ExportManifest {
    struct File {
        // Relative to the top of the export, "/"-separated.
        std::string path;
        // The SHA-256 of the file's bytes, 64 lower-case hexadecimal digits.
        std::string sha256;

        bool operator==(const File&) const = default;
    };

    struct Note {
        std::string id;
        // The title the report shows ("Untitled" when Notes gave none).
        std::string title;
        // What the report lists the written note as: its name, else the
        // first line of its text, else its file's name. Absent for a note
        // that wasn't written (a locked one).
        std::optional<std::string> listedAs;
        // The directory of the note's folder, relative to the top of the export.
        std::string folder;
        bool locked = false;
        // The dates as Notes gave them (RFC 3339); absent when it gave none.
        std::optional<std::string> created;
        std::optional<std::string> modified;
        // The ids of the note's attachments, in Notes' order.
        std::vector<std::string> attachmentIds;
        // The name the note's file was asked for in its folder, before a
        // number made it unique ("Groceries" for "Groceries 2.md").
        std::string nameBase;
        // The note's Markdown file, and the folder of its images and attachments
        // when it has one, relative to the top of the export.
        std::optional<std::string> markdownFile;
        std::optional<std::string> attachmentFolder;
        // The report's descriptions of what did not reach the export.
        std::vector<std::string> missing;
        // Every file written for the note: the Markdown file first.
        std::vector<File> files;

        bool operator==(const Note&) const = default;
    };

    // The name of the manifest at the top of every export. A folder or note
    // name never begins with ".", so no account, folder or note can take it.
    static constexpr std::string_view fileName = ".quillmere-manifest.json";
    // The layout of the document; a reader refuses any other. (Version 1
    // had no listedAs, without which no note can be taken.)
    static constexpr int formatVersion = 2;

    // "Quillmere <version>", the application that wrote the export.
    std::string writtenBy;
    std::vector<Note> notes;

    bool operator==(const ExportManifest&) const = default;

    // The document, UTF-8 JSON. Text that is not valid UTF-8 is written with
    // each bad unit as U+FFFD, so the document always reads back.
    std::string json() const;

    // Why a document is not a manifest this version can use: one sentence for the user.
    struct Unusable {
        std::string reason;
        bool operator==(const Unusable&) const = default;
    };

    // The manifest in `bytes`, or why it can't be used. Never throws.
    static std::variant<ExportManifest, Unusable> decode(std::string_view bytes);
};

} // namespace quillmere
