#pragma once
// The only road to Notes: makes sure Notes is running, runs one of the two
// Notes scripts through the script host, and turns every way that can fail
// into a NotesBridge::Failure whose message the user reads.
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/ScanRecords.h"
#include "tools/Clock.h"

namespace quillmere {
class PlatformServices;
}

namespace quillmere::NotesBridge {

inline constexpr std::string_view notesBundleIdentifier = "com.apple.Notes";
inline constexpr std::string_view scriptFolder = "Scripts";
inline constexpr std::string_view scriptExtension = "js";
inline constexpr std::string_view scanScript = "scan";
inline constexpr std::string_view exportScript = "export";

// Polling for Notes to come up after the launch request.
inline constexpr std::chrono::milliseconds pollInterval{500};
inline constexpr int pollChecks = 40;
inline constexpr std::chrono::milliseconds settleDelay{1500};

class Failure : public std::exception {
public:
    enum class Kind {
        scriptMissing,    // payload: the script's file name, "scan.js"
        scriptFailed,     // payload: Notes' error text
        unreadableOutput, // payload: the description of the decoding failure
        notAuthorized,
        notesNotRunning, // Notes isn't running, or quit during the script
    };

    static Failure scriptMissing(std::string_view fileName);
    // An error of Notes or of the script; an error number with a sentence
    // of its own (ErrorReasons) gives that sentence as the message, any
    // other "Notes reported an error: " and the text.
    static Failure scriptFailed(std::string_view message, std::optional<int> errorNumber = std::nullopt);
    static Failure unreadableOutput(std::string_view description);
    static Failure notAuthorized();
    static Failure notesNotRunning();
    // Notes quit, or dropped the connection, while the script ran (-609):
    // a notesNotRunning failure that says so.
    static Failure notesQuit();

    Kind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }
    // The Apple Event error number: the one the script host reported, or
    // the one that stands for the failure (-1743, -600); none for the others.
    std::optional<int> errorNumber() const noexcept { return errorNumber_; }
    // The user-facing message.
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Failure(Kind kind, std::string payload, std::optional<int> errorNumber = std::nullopt);
    Kind kind_;
    std::string payload_;
    std::optional<int> errorNumber_;
    std::string message_;
};

// What a run needs to know: the script host and the resources folder.
struct Setup {
    std::string scriptHost;
    std::string resources;
};

// The script's file: <resources>/Scripts/<script>.js, else <resources>/<script>.js; none if neither exists.
std::optional<std::string> findScript(std::string_view resources, std::string_view script);

// The failure for a run that ended with a non-zero status and this error
// text. The error number is read in the "(N)" that ends the text, as the
// script host prints it; only a text without one is searched for the words
// "not authorized".
Failure classifyError(std::string_view errorText);

// Runs the script with its arguments; returns what it printed on standard
// output, untouched. Throws Failure (scriptMissing, notAuthorized,
// notesNotRunning, scriptFailed), or the launch error / ProcessRunner::Failure
// unchanged.
QCoro::Task<std::vector<std::uint8_t>> run(Setup setup, std::string script, std::vector<std::string> arguments,
                                           std::optional<std::chrono::milliseconds> deadline = std::nullopt);

// Runs the scan script and decodes its ScanResult; a decoding failure is unreadableOutput.
QCoro::Task<ScanResult> scan(Setup setup);

// One call of the export script: the run's work folder, the folder of the
// plan the notes come from, and the notes, as the scan gave them, in plan order.
struct ExportRequest {
    std::string workFolder;
    std::string folderId;
    std::vector<ScanNote> notes;
};

// The export script's option naming the plan folder of the batch.
inline constexpr std::string_view folderOption = "--folder=";
// At most this many bytes of the export script's command line carry what
// the scan learnt of the notes (the system's limit is far above it).
inline constexpr std::size_t exportKnowledgeBytes = 128 * 1024;

// The export script's command line after the script's path: the work
// folder, the folder option, then one argument per note: its id, or a JSON
// object {"id", "modified", "attachments": [{"id", "name", "url"}]} with
// what the scan learnt of it.
std::vector<std::string> exportArguments(const ExportRequest& request);

// Runs the export script for the request's notes and decodes its
// ExportBatch; a decoding failure is unreadableOutput, the failures of run
// pass through.
QCoro::Task<ExportBatch> exportNotes(Setup setup, ExportRequest request);

// Returns once Notes is running, launching it in the background if needed.
// Throws Failure::notesNotRunning when Notes isn't installed or doesn't come
// up in time, OperationCancelled when cancel fires during a wait. platform and
// clock must outlive the call.
QCoro::Task<> ensureNotesRunning(PlatformServices& platform, Clock& clock, CancellationToken cancel = {});

} // namespace quillmere::NotesBridge
