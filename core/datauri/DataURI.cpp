#include "core/datauri/DataURI.h"

#include "core/ASCIICase.h"
#include "core/UnicodeText.h"

#include <array>
#include <bit>
#include <cstring>

namespace quillmere::DataURI {

namespace {

// The first `c` that is a character of its own, from `from`.
std::size_t findCharacter(std::string_view text, char c, std::size_t from) {
    for (std::size_t p = text.find(c, from); p != std::string_view::npos; p = text.find(c, p + 1)) {
        if (UnicodeText::standsAlone(text, p)) {
            return p;
        }
    }
    return std::string_view::npos;
}

constexpr std::uint8_t notInAlphabet = 0xFF;
constexpr std::uint8_t padding = 0xFE;

constexpr std::array<std::uint8_t, 256> makeBase64Table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) {
        entry = notInAlphabet;
    }
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = i;
    }
    table['='] = padding;
    return table;
}

constexpr std::array<std::uint8_t, 256> base64Table = makeBase64Table();

// For the fast path, four tables whose entries hold each character's six bits
// already in place within a little-endian three-byte group, so that one group
// is four loads and three ORs. An entry for a character outside the alphabet
// is too large for any group, and so is any OR with it.
constexpr std::uint32_t notInGroup = 0x01FFFFFF;

constexpr std::array<std::array<std::uint32_t, 256>, 4> makeGroupTables() {
    std::array<std::array<std::uint32_t, 256>, 4> tables{};
    for (std::size_t c = 0; c < 256; ++c) {
        const std::uint32_t v = base64Table[c];
        if (v >= 64) {
            for (auto& table : tables) {
                table[c] = notInGroup;
            }
            continue;
        }
        tables[0][c] = v << 2;
        tables[1][c] = (v >> 4) | ((v & 0x0F) << 12);
        tables[2][c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
        tables[3][c] = v << 16;
    }
    return tables;
}

constexpr auto groupTables = makeGroupTables();

// Standard base64, in one pass. Characters outside the alphabet (white space
// and line breaks among them) are skipped. The "=" fill may only end the
// payload, and the alphabet characters and fill together must come in groups
// of four; anything else does not decode.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view payload) {
    // Room for every whole group, plus one byte for the four-byte stores below.
    std::vector<std::uint8_t> out(payload.size() / 4 * 3 + 4);
    std::uint8_t* write = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(payload.data());
    const auto* const end = p + payload.size();
    std::uint32_t group = 0;
    int filled = 0;
    while (p < end) {
        // Fast path: four alphabet characters in a row, the common case.
        if (filled == 0) {
            if constexpr (std::endian::native == std::endian::little) {
                while (end - p >= 4) {
                    const std::uint32_t bits =
                        groupTables[0][p[0]] | groupTables[1][p[1]] | groupTables[2][p[2]] | groupTables[3][p[3]];
                    if (bits >= notInGroup) {
                        break;
                    }
                    std::memcpy(write, &bits, 4); // the fourth byte is overwritten next or cut off at the end
                    write += 3;
                    p += 4;
                }
            } else {
                while (end - p >= 4) {
                    const std::uint32_t a = base64Table[p[0]];
                    const std::uint32_t b = base64Table[p[1]];
                    const std::uint32_t c = base64Table[p[2]];
                    const std::uint32_t d = base64Table[p[3]];
                    if ((a | b | c | d) >= 64) {
                        break;
                    }
                    const std::uint32_t bits = a << 18 | b << 12 | c << 6 | d;
                    write[0] = static_cast<std::uint8_t>(bits >> 16);
                    write[1] = static_cast<std::uint8_t>(bits >> 8);
                    write[2] = static_cast<std::uint8_t>(bits);
                    write += 3;
                    p += 4;
                }
            }
            if (p >= end) {
                break;
            }
        }
        const std::uint8_t value = base64Table[*p++];
        if (value == notInAlphabet) {
            continue;
        }
        if (value == padding) {
            // The fill: one "=" after three characters, or two after two.
            if (filled < 2) {
                return std::nullopt;
            }
            int fill = 1;
            for (; p < end; ++p) {
                const std::uint8_t rest = base64Table[*p];
                if (rest == padding) {
                    ++fill;
                } else if (rest != notInAlphabet) {
                    return std::nullopt;
                }
            }
            if (filled + fill != 4) {
                return std::nullopt;
            }
            group <<= 6 * fill;
            *write++ = static_cast<std::uint8_t>(group >> 16);
            if (filled == 3) {
                *write++ = static_cast<std::uint8_t>(group >> 8);
            }
            filled = 0;
            break;
        }
        group = group << 6 | value;
        if (++filled == 4) {
            write[0] = static_cast<std::uint8_t>(group >> 16);
            write[1] = static_cast<std::uint8_t>(group >> 8);
            write[2] = static_cast<std::uint8_t>(group);
            write += 3;
            group = 0;
            filled = 0;
        }
    }
    if (filled != 0) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(write - out.data()));
    return out;
}

// Percent-decoding: "%" and two hexadecimal digits give one byte; a "%"
// without them is malformed. The bytes must then be well-formed UTF-8.
std::optional<std::vector<std::uint8_t>> decodePercent(std::string_view payload) {
    std::vector<std::uint8_t> out;
    out.reserve(payload.size());
    std::size_t copied = 0;
    for (std::size_t p = payload.find('%'); p != std::string_view::npos; p = payload.find('%', copied)) {
        out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(copied),
                   payload.begin() + static_cast<std::ptrdiff_t>(p));
        if (p + 2 >= payload.size()) {
            return std::nullopt;
        }
        const int high = hexDigitValue(payload[p + 1]);
        const int low = hexDigitValue(payload[p + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
        copied = p + 3;
    }
    out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(copied), payload.end());
    if (!UnicodeText::isValidUTF8(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()))) {
        return std::nullopt;
    }
    return out;
}

bool isLetterOrNumber(std::string_view character) {
    const char32_t first = UnicodeText::decode(character, 0).codePoint;
    return UnicodeText::isLetter(first) || UnicodeText::isNumeric(first);
}

} // namespace

std::optional<Decoded> decode(std::string_view text) {
    // The scheme, matched without regard to case; its ":" must be a character
    // of its own.
    if (text.size() < 5 || !equalsIgnoringASCIICase(text.substr(0, 5), "data:") || !UnicodeText::standsAlone(text, 4)) {
        return std::nullopt;
    }
    const std::size_t comma = findCharacter(text, ',', 5);
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view header = text.substr(5, comma - 5);
    const std::string_view payload = text.substr(comma + 1);

    std::vector<std::string_view> parameters;
    for (std::size_t start = 0; start <= header.size();) {
        std::size_t semicolon = findCharacter(header, ';', start);
        if (semicolon == std::string_view::npos) {
            semicolon = header.size();
        }
        if (semicolon > start) {
            parameters.push_back(UnicodeText::trimHorizontalWhiteSpace(header.substr(start, semicolon - start)));
        }
        start = semicolon + 1;
    }

    Decoded result;
    result.mimeType =
        !parameters.empty() && !parameters.front().empty() ? UnicodeText::toLower(parameters.front()) : "text/plain";
    bool base64 = false;
    for (std::string_view parameter : parameters) {
        base64 = base64 || equalsIgnoringASCIICase(parameter, "base64") || UnicodeText::toLower(parameter) == "base64";
    }
    auto data = base64 ? decodeBase64(payload) : decodePercent(payload);
    if (!data || data->empty()) {
        return std::nullopt;
    }
    result.data = std::move(*data);
    result.fileExtension = extensionForMIMEType(result.mimeType);
    return result;
}

std::string extensionForMIMEType(std::string_view mimeType) {
    struct Entry {
        std::string_view mimeType;
        std::string_view extension;
    };
    static constexpr Entry table[] = {
        {"image/png", "png"},   {"image/jpeg", "jpg"},  {"image/jpg", "jpg"},     {"image/pjpeg", "jpg"},
        {"image/gif", "gif"},   {"image/heic", "heic"}, {"image/heif", "heif"},   {"image/tiff", "tiff"},
        {"image/webp", "webp"}, {"image/bmp", "bmp"},   {"image/svg+xml", "svg"}, {"application/pdf", "pdf"},
    };
    for (const Entry& entry : table) {
        if (entry.mimeType == mimeType) {
            return std::string(entry.extension);
        }
    }
    // Otherwise the last non-empty piece between "/", when it is short and
    // made only of letters and numbers.
    std::string_view last;
    for (std::size_t start = 0; start < mimeType.size();) {
        std::size_t slash = findCharacter(mimeType, '/', start);
        if (slash == std::string_view::npos) {
            slash = mimeType.size();
        }
        if (slash > start) {
            last = mimeType.substr(start, slash - start);
        }
        start = slash + 1;
    }
    if (last.empty()) {
        return "bin";
    }
    const auto characters = UnicodeText::characters(last);
    if (characters.size() > 5) {
        return "bin";
    }
    for (std::string_view character : characters) {
        if (!isLetterOrNumber(character)) {
            return "bin";
        }
    }
    return std::string(last);
}

} // namespace quillmere::DataURI
