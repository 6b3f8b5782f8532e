#include "tools/NotesBridge.h"

#include <filesystem>
#include <utility>
#include <variant>

#include <QString>

#include "core/ErrorReasons.h"
#include "core/JSONText.h"
#include "tools/ExportAnswer.h"
#include "tools/PlatformServices.h"
#include "tools/ProcessRunner.h"
#include "tools/ToolText.h"

namespace quillmere::NotesBridge {

namespace {

constexpr int notAuthorizedNumber = -1743;
constexpr int notRunningNumber = -600;
constexpr int quitNumber = -609;

std::string messageFor(Failure::Kind kind, const std::string& payload, std::optional<int> number) {
    switch (kind) {
    case Failure::Kind::scriptMissing:
        return "The script " + payload + " is missing from the app. Download Quillmere again.";
    case Failure::Kind::scriptFailed:
        if (number) {
            if (const std::string_view sentence = ErrorReasons::forNotesError(*number); !sentence.empty()) {
                return std::string(sentence);
            }
        }
        return "Notes reported an error: " + payload;
    case Failure::Kind::unreadableOutput:
        return "Quillmere couldn't read Notes' answer (" + payload + ").";
    case Failure::Kind::notAuthorized:
        return std::string(ErrorReasons::forNotesError(notAuthorizedNumber));
    case Failure::Kind::notesNotRunning:
        return std::string(ErrorReasons::forNotesError(number.value_or(notRunningNumber)));
    }
    return {};
}

bool isRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

Failure::Failure(Kind kind, std::string payload, std::optional<int> errorNumber)
    : kind_(kind), payload_(std::move(payload)), errorNumber_(errorNumber),
      message_(messageFor(kind_, payload_, errorNumber_)) {}

Failure Failure::scriptMissing(std::string_view fileName) {
    return Failure(Kind::scriptMissing, std::string(fileName));
}
Failure Failure::scriptFailed(std::string_view message, std::optional<int> errorNumber) {
    return Failure(Kind::scriptFailed, std::string(message), errorNumber);
}
Failure Failure::unreadableOutput(std::string_view description) {
    return Failure(Kind::unreadableOutput, std::string(description));
}
Failure Failure::notAuthorized() {
    return Failure(Kind::notAuthorized, {}, notAuthorizedNumber);
}
Failure Failure::notesNotRunning() {
    return Failure(Kind::notesNotRunning, {}, notRunningNumber);
}
Failure Failure::notesQuit() {
    return Failure(Kind::notesNotRunning, {}, quitNumber);
}

std::optional<std::string> findScript(std::string_view resources, std::string_view script) {
    const std::string fileName = std::string(script) + "." + std::string(scriptExtension);
    const std::filesystem::path folder(resources);
    for (const auto& candidate : {folder / std::string(scriptFolder) / fileName, folder / fileName}) {
        if (isRegularFile(candidate)) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

Failure classifyError(std::string_view errorText) {
    // The number is the one in the "(N)" that ends the text: a number inside
    // the message ("-6000", a note named "-600") says nothing.
    const std::optional<int> number = ErrorReasons::trailingNumber(errorText);
    if (number == notAuthorizedNumber) {
        return Failure::notAuthorized();
    }
    if (!number) {
        const QString text = QString::fromUtf8(errorText.data(), static_cast<qsizetype>(errorText.size()));
        if (text.contains(QStringLiteral("not authorized"), Qt::CaseInsensitive)) {
            return Failure::notAuthorized();
        }
    }
    if (number == notRunningNumber) {
        return Failure::notesNotRunning();
    }
    if (number == quitNumber) {
        return Failure::notesQuit();
    }
    std::string_view message = ToolText::trimWhiteSpace(errorText);
    constexpr std::string_view executionError = "execution error: ";
    if (const auto at = message.find(executionError); at != std::string_view::npos) {
        message.remove_prefix(at + executionError.size());
    }
    // The script host names the error's kind, and a thrown Error names its
    // own again: "Error: Error: x (-2700)". Both go.
    constexpr std::string_view errorPrefix = "Error: ";
    for (int i = 0; i < 2 && message.starts_with(errorPrefix); ++i) {
        message.remove_prefix(errorPrefix.size());
    }
    return Failure::scriptFailed(message.empty() ? std::string_view("unknown error") : message, number);
}

QCoro::Task<std::vector<std::uint8_t>> run(Setup setup, std::string script, std::vector<std::string> arguments,
                                           std::optional<std::chrono::milliseconds> deadline) {
    const auto path = findScript(setup.resources, script);
    if (!path) {
        throw Failure::scriptMissing(script + "." + std::string(scriptExtension));
    }
    std::vector<std::string> commandLine{"-l", "JavaScript", *path};
    commandLine.insert(commandLine.end(), std::make_move_iterator(arguments.begin()),
                       std::make_move_iterator(arguments.end()));
    ProcessRunner::Result result =
        co_await ProcessRunner::run(setup.scriptHost, std::move(commandLine), std::nullopt, deadline);
    if (result.status != 0) {
        throw classifyError(result.errorText);
    }
    co_return std::move(result.output);
}

QCoro::Task<ScanResult> scan(Setup setup) {
    const std::vector<std::uint8_t> output =
        co_await run(std::move(setup), std::string(scanScript), {}, ProcessRunner::scanDeadline);
    DecodeResult<ScanResult> decoded = decodeScanResult(output);
    if (auto* failure = std::get_if<DecodingFailure>(&decoded)) {
        throw Failure::unreadableOutput(failure->description);
    }
    co_return std::move(std::get<ScanResult>(decoded));
}

namespace {

void appendJSONField(std::string& out, std::string_view key, std::string_view value) {
    out += '"';
    out += key;
    out += "\":";
    // In plain ASCII, as the scripts write their own answers.
    JSONText::appendString(out, value, true);
}

// A note as the export script is told of it: its id alone, or, when the scan
// learnt its modification date and attachments, an object with the three.
std::string noteArgument(const ScanNote& note) {
    if (!note.modified || !note.attachments) {
        return note.id;
    }
    std::string json = "{";
    appendJSONField(json, "id", note.id);
    json += ',';
    appendJSONField(json, "modified", *note.modified);
    json += ",\"attachments\":[";
    for (std::size_t i = 0; i < note.attachments->size(); ++i) {
        const ScanAttachment& attachment = (*note.attachments)[i];
        json += i > 0 ? ",{" : "{";
        appendJSONField(json, "id", attachment.id);
        if (attachment.name) {
            json += ',';
            appendJSONField(json, "name", *attachment.name);
        }
        if (attachment.url) {
            json += ',';
            appendJSONField(json, "url", *attachment.url);
        }
        json += '}';
    }
    json += "]}";
    return json;
}

} // namespace

std::vector<std::string> exportArguments(const ExportRequest& request) {
    std::vector<std::string> arguments;
    arguments.reserve(request.notes.size() + 2);
    arguments.push_back(request.workFolder);
    if (!request.folderId.empty()) {
        arguments.push_back(std::string(folderOption) + request.folderId);
    }
    // What the scan knew rides along while the command line stays well
    // within the system's limit; past that a note goes by its id alone and
    // the script reads its attachments itself.
    std::size_t budget = exportKnowledgeBytes;
    for (const ScanNote& note : request.notes) {
        std::string argument = noteArgument(note);
        if (argument.size() > note.id.size()) {
            if (argument.size() > budget) {
                argument = note.id;
            } else {
                budget -= argument.size();
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

QCoro::Task<ExportBatch> exportNotes(Setup setup, ExportRequest request) {
    std::vector<std::uint8_t> output = co_await run(std::move(setup), std::string(exportScript),
                                                    exportArguments(request), ProcessRunner::exportBatchDeadline);
    DecodeResult<ExportBatch> decoded = ExportAnswer::decode(std::move(output));
    if (auto* failure = std::get_if<DecodingFailure>(&decoded)) {
        throw Failure::unreadableOutput(failure->description);
    }
    co_return std::move(std::get<ExportBatch>(decoded));
}

QCoro::Task<> ensureNotesRunning(PlatformServices& platform, Clock& clock, CancellationToken cancel) {
    if (platform.isApplicationRunning(notesBundleIdentifier)) {
        co_return;
    }
    const auto location = platform.applicationLocation(notesBundleIdentifier);
    if (!location) {
        throw Failure::notesNotRunning();
    }
    // Whatever the launch request answers, the polling below decides.
    try {
        co_await platform.openApplicationInBackground(*location);
    } catch (const std::exception&) {
    }
    for (int check = 1; check <= pollChecks; ++check) {
        if (platform.isApplicationRunning(notesBundleIdentifier)) {
            // Let Notes finish starting before the first script talks to it.
            co_await clock.sleep(settleDelay, cancel);
            co_return;
        }
        co_await clock.sleep(pollInterval, cancel);
    }
    throw Failure::notesNotRunning();
}

} // namespace quillmere::NotesBridge
