#include "tools/DiskImage.h"

#include <cstdint>
#include <utility>

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include "tools/ProcessRunner.h"
#include "tools/ToolText.h"

namespace quillmere::DiskImage {

namespace {

constexpr std::string_view createVerb = "create";
constexpr std::string_view attachVerb = "open";
constexpr std::string_view detachVerb = "eject";

// The attach answer is an XML property list. It is read into this small
// tree, then searched; an answer of a few kilobytes makes a tree of as many.
struct PlistValue {
    enum class Kind { dictionary, array, string, other };
    Kind kind = Kind::other;
    std::string text; // a string's value
    // A dictionary's keys in order, each beside its value in items; an
    // array's values. (A vector may hold the type being defined; a pair of
    // it may not, and clang refuses one with libstdc++.)
    std::vector<std::string> keys;
    std::vector<PlistValue> items;

    // The last entry under key, as a dictionary read in order keeps it.
    const PlistValue* find(std::string_view key) const {
        const PlistValue* found = nullptr;
        for (std::size_t i = 0; i < keys.size() && i < items.size(); ++i) {
            if (keys[i] == key) {
                found = &items[i];
            }
        }
        return found;
    }
};

// Deeper nesting than this is no answer of the tool's; refusing it keeps the
// recursion bounded whatever the input.
constexpr int maximumDepth = 32;

class PlistReader {
public:
    explicit PlistReader(std::span<const std::uint8_t> bytes)
        : xml_(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                       static_cast<qsizetype>(bytes.size()))) {
        // Entities are never expanded: a document that declares any is refused
        // below, before its content is read.
        xml_.setEntityExpansionLimit(0);
    }

    // The document's one value, or none when it isn't a well-formed property list.
    std::optional<PlistValue> read() {
        if (!nextElement() || xml_.name() != u"plist") {
            return std::nullopt;
        }
        if (!nextElement()) {
            return std::nullopt;
        }
        std::optional<PlistValue> root = readValue(0);
        // Nothing but the end of <plist> and of the document may follow.
        if (!root || nextElement() || !xml_.isEndElement() || xml_.name() != u"plist") {
            return std::nullopt;
        }
        while (!xml_.atEnd()) {
            if (xml_.readNext() == QXmlStreamReader::StartElement || !ignorable()) {
                return std::nullopt;
            }
        }
        if (xml_.hasError()) {
            return std::nullopt;
        }
        return root;
    }

private:
    // White space, comments and the XML declaration may sit between elements.
    // A document type is allowed only as the property list's own, without an
    // internal subset: that is where entities would be declared.
    bool ignorable() {
        switch (xml_.tokenType()) {
        case QXmlStreamReader::Characters:
            return xml_.isWhitespace();
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::StartDocument:
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::ProcessingInstruction:
            return true;
        case QXmlStreamReader::DTD:
            return xml_.dtdName() == u"plist" && xml_.entityDeclarations().isEmpty() &&
                   xml_.notationDeclarations().isEmpty() && !xml_.text().contains(u'[');
        default:
            return false;
        }
    }

    // Moves to the next start or end element, over what may be ignored.
    // False at an error, the end of input or anything else (text between values).
    bool nextElement() {
        while (!xml_.atEnd()) {
            const auto token = xml_.readNext();
            if (token == QXmlStreamReader::StartElement) {
                return true;
            }
            if (token == QXmlStreamReader::EndElement) {
                return false;
            }
            if (!ignorable()) {
                return false;
            }
        }
        return false;
    }

    // At a start element: reads the value up to and including its end element.
    std::optional<PlistValue> readValue(int depth) {
        if (depth > maximumDepth || xml_.hasError()) {
            return std::nullopt;
        }
        const auto name = xml_.name();
        PlistValue value;
        if (name == u"dict") {
            value.kind = PlistValue::Kind::dictionary;
            while (nextElement()) {
                if (xml_.name() != u"key") {
                    return std::nullopt;
                }
                std::optional<std::string> key = readText();
                if (!key || !nextElement()) {
                    return std::nullopt;
                }
                std::optional<PlistValue> entry = readValue(depth + 1);
                if (!entry) {
                    return std::nullopt;
                }
                value.keys.push_back(std::move(*key));
                value.items.push_back(std::move(*entry));
            }
            return closes(u"dict") ? std::optional(std::move(value)) : std::nullopt;
        }
        if (name == u"array") {
            value.kind = PlistValue::Kind::array;
            while (nextElement()) {
                std::optional<PlistValue> item = readValue(depth + 1);
                if (!item) {
                    return std::nullopt;
                }
                value.items.push_back(std::move(*item));
            }
            return closes(u"array") ? std::optional(std::move(value)) : std::nullopt;
        }
        if (name == u"string") {
            std::optional<std::string> text = readText();
            if (!text) {
                return std::nullopt;
            }
            value.kind = PlistValue::Kind::string;
            value.text = std::move(*text);
            return value;
        }
        if (name == u"true" || name == u"false" || name == u"integer" || name == u"real" || name == u"date" ||
            name == u"data") {
            // Not looked at; only its being well formed counts.
            return readText() ? std::optional(std::move(value)) : std::nullopt;
        }
        return std::nullopt;
    }

    // At a start element holding text only: its text, up to its end element.
    // An entity the document leaves unresolved (possible when it names an
    // external definition) is no text of ours.
    std::optional<std::string> readText() {
        QString text;
        while (!xml_.atEnd()) {
            switch (xml_.readNext()) {
            case QXmlStreamReader::Characters:
                text += xml_.text();
                break;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            case QXmlStreamReader::EndElement:
                return text.toStdString();
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    bool closes(QStringView name) const { return !xml_.hasError() && xml_.isEndElement() && xml_.name() == name; }

    QXmlStreamReader xml_;
};

std::optional<std::string> stringAt(const PlistValue& entity, std::string_view key) {
    const PlistValue* value = entity.find(key);
    if (value == nullptr || value->kind != PlistValue::Kind::string) {
        return std::nullopt;
    }
    return value->text;
}

// What the tool reads on its standard input: the password's bytes and the
// zero byte that ends it, in storage of the secret's own kind.
Secret passwordInput(Secret password) {
    password.append('\0');
    return password;
}

} // namespace

Failure::Failure(Kind kind, std::string verb, std::string detail, std::string message)
    : kind_(kind), verb_(std::move(verb)), detail_(std::move(detail)), message_(std::move(message)) {}

Failure Failure::failed(std::string_view verb, std::string_view detail) {
    std::string message = "Couldn't " + std::string(verb) + " the disk image: " + std::string(detail);
    return Failure(Kind::failed, std::string(verb), std::string(detail), std::move(message));
}

bool Failure::busy() const noexcept {
    return kind_ == Kind::failed && detail_.find("Resource busy") != std::string::npos;
}

bool Failure::nothingThere() const noexcept {
    return kind_ == Kind::failed && detail_.find("No such file or directory") != std::string::npos;
}

Failure Failure::noMountPoint() {
    return Failure(Kind::noMountPoint, {}, {}, "The disk image was created, but macOS didn't open it.");
}

std::vector<std::string> createArguments(std::string_view imagePath, std::string_view volumeName) {
    return {"create",
            "-size",
            std::string(maximumSize),
            "-type",
            std::string(imageType),
            "-fs",
            std::string(fileSystem),
            "-volname",
            std::string(volumeName),
            "-encryption",
            std::string(encryption),
            "-stdinpass",
            std::string(imagePath)};
}

std::vector<std::string> attachArguments(std::string_view imagePath) {
    // "-owners on": a user-attached image ignores ownership otherwise, and any
    // local account could read the decrypted export while it is mounted.
    // "-nobrowse": the volume is not shown in Finder while the export writes
    // into it, so nothing of Finder's holds it open when it is ejected.
    return {"attach", "-stdinpass", "-plist", "-owners", "on", "-nobrowse", std::string(imagePath)};
}

std::vector<std::string> detachArguments(std::string_view mountPoint) {
    return {"detach", std::string(mountPoint)};
}

std::string failureDetail(std::string_view errorText) {
    const std::string_view trimmed = ToolText::trimWhiteSpace(errorText);
    constexpr std::string_view prefix = "hdiutil: ";
    std::string detail;
    detail.reserve(trimmed.size());
    std::size_t from = 0;
    while (true) {
        const auto at = trimmed.find(prefix, from);
        if (at == std::string_view::npos) {
            detail.append(trimmed.substr(from));
            break;
        }
        detail.append(trimmed.substr(from, at - from));
        from = at + prefix.size();
    }
    return detail.empty() ? std::string("unknown error") : detail;
}

AttachAnswer readAttachAnswer(std::span<const std::uint8_t> plist) {
    AttachAnswer answer;
    const std::optional<PlistValue> root = PlistReader(plist).read();
    if (!root || root->kind != PlistValue::Kind::dictionary) {
        return answer;
    }
    const PlistValue* entities = root->find("system-entities");
    if (entities == nullptr || entities->kind != PlistValue::Kind::array) {
        return answer;
    }
    for (const PlistValue& entity : entities->items) {
        if (entity.kind != PlistValue::Kind::dictionary) {
            // Not an array of dictionaries: nothing in it counts.
            return AttachAnswer{};
        }
    }
    for (const PlistValue& entity : entities->items) {
        if (!answer.mountPoint) {
            answer.mountPoint = stringAt(entity, "mount-point");
        }
        if (!answer.deviceEntry) {
            answer.deviceEntry = stringAt(entity, "dev-entry");
        }
    }
    return answer;
}

QCoro::Task<> create(std::string tool, std::string imagePath, std::string volumeName, Secret password) {
    const ProcessRunner::Result result =
        co_await ProcessRunner::run(std::move(tool), createArguments(imagePath, volumeName),
                                    passwordInput(std::move(password)), ProcessRunner::diskImageCreateDeadline);
    if (result.status != 0) {
        throw Failure::failed(createVerb, failureDetail(result.errorText));
    }
}

QCoro::Task<std::string> attach(std::string tool, std::string imagePath, Secret password) {
    const ProcessRunner::Result result = co_await ProcessRunner::run(
        tool, attachArguments(imagePath), passwordInput(std::move(password)), ProcessRunner::diskImageAttachDeadline);
    if (result.status != 0) {
        throw Failure::failed(attachVerb, failureDetail(result.errorText));
    }
    AttachAnswer answer = readAttachAnswer(result.output);
    if (answer.mountPoint) {
        co_return std::move(*answer.mountPoint);
    }
    if (answer.deviceEntry) {
        // The image is attached but can't be used: don't leave the device behind.
        try {
            co_await ProcessRunner::run(tool, detachArguments(*answer.deviceEntry), std::nullopt,
                                        ProcessRunner::diskImageDetachDeadline);
        } catch (const std::exception&) {
        }
    }
    throw Failure::noMountPoint();
}

QCoro::Task<> detach(std::string tool, std::string mountPoint) {
    const ProcessRunner::Result result = co_await ProcessRunner::run(
        std::move(tool), detachArguments(mountPoint), std::nullopt, ProcessRunner::diskImageDetachDeadline);
    if (result.status != 0) {
        throw Failure::failed(detachVerb, failureDetail(result.errorText));
    }
}

} // namespace quillmere::DiskImage
