/*
 * Small helpers for the service: random tokens, codes and slugs, hashing, text checks and
 * conversions, time, and output escaping. The random strings all draw on fillRandom(), either
 * directly or through randomBelow(), which picks one symbol at a time without bias. The functions
 * keep no state between calls. Bad input to the checking functions is reported in the result,
 * while a failure of the random source or the hash throws.
 */
#include "util.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <stdexcept>

namespace corvex::localservice {

namespace {

void fillRandom(unsigned char* data, std::size_t size)
{
    // getrandom() may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // advances by what it got and retries on EINTR.
    while (size > 0) {
        const ssize_t got = getrandom(data, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("no random bytes available");
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
}

// A uniformly chosen index below `range` (rejection sampling, no modulo bias).
std::size_t randomBelow(std::size_t range)
{
    // The largest multiple of range that fits in 256. For 10 it is 250: bytes 250 to 255 are drawn
    // again, as they would favour the digits 0 to 5. The range must be 1 to 256; above that the
    // limit is 0 and the loop would never end.
    const unsigned limit = 256 - 256 % static_cast<unsigned>(range);
    for (;;) {
        unsigned char byte = 0;
        fillRandom(&byte, 1);
        if (byte < limit)
            return byte % range;
    }
}

constexpr char kHexDigits[] = "0123456789abcdef";

} // namespace

// Two digits for each byte, so 32 bytes give 64 characters.
std::string randomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    fillRandom(reinterpret_cast<unsigned char*>(raw.data()), raw.size());
    std::string hex;
    hex.reserve(bytes * 2);
    for (const unsigned char c : raw) {
        hex += kHexDigits[c >> 4];
        hex += kHexDigits[c & 0xf];
    }
    return hex;
}

// Stays a string because leading zeros belong to the code: "004217" is a valid result of six
// digits.
std::string randomDigits(std::size_t count)
{
    std::string digits;
    for (std::size_t i = 0; i < count; ++i)
        digits += static_cast<char>('0' + randomBelow(10));
    return digits;
}

std::string randomSlug(std::size_t length)
{
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string slug;
    for (std::size_t i = 0; i < length; ++i)
        slug += alphabet[randomBelow(alphabet.size())];
    return slug;
}

std::string sha256Hex(std::string_view data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHexDigits[digest[i] >> 4];
        hex += kHexDigits[digest[i] & 0xf];
    }
    return hex;
}

// Reads one sequence at a time: the lead byte gives the length and the top bits, and each
// continuation byte adds six more. E2 82 AC goes through 0x2 and 0x82 to 0x20AC.
bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
            point = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
            point = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
            point = c & 0x07;
        } else {
            // Stray continuation bytes, C0 and C1, which could only start overlong forms, and F5
            // and above, which lie past the last code point.
            return false;
        }
        // The text ends inside the sequence: E2 82 alone needs index 2, but its size is 2.
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3f);
        }
        // Overlong forms, UTF-16 surrogates and points past U+10FFFF are not UTF-8.
        if ((extra == 2 && point < 0x800) || (extra == 3 && (point < 0x10000 || point > 0x10ffff)) ||
            (point >= 0xd800 && point <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string toLowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::optional<std::int64_t> parseDecimal(std::string_view text)
{
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    // Nineteen digits at most fit in the unsigned value without overflow, so the range can be
    // tested after the loop. Leading zeros count towards the 19, and a lone "-" is refused here as
    // empty.
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Keeps the size within INT64_MAX for both signs, so the negation below cannot overflow.
    if (value > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    const auto signedValue = static_cast<std::int64_t>(value);
    return negative ? -signedValue : signedValue;
}

std::int64_t nowSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string isoTime(std::int64_t secondsSinceEpoch)
{
    const auto time = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Escapes in a single pass that never rereads its output, so "<" becomes "&lt;" once. Both quote
// characters are covered, so the result also fits inside a quoted attribute.
std::string htmlEscape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Gives the name twice: a plain ASCII fallback and a percent-encoded UTF-8 form. The name "é.txt"
// becomes "__.txt" and "%C3%A9.txt", one underscore for each byte.
std::string attachmentDisposition(std::string_view fileName)
{
    std::string fallback;
    std::string encoded;
    for (const char ch : fileName) {
        const auto c = static_cast<unsigned char>(ch);
        const bool printable = c >= 0x20 && c < 0x7f;
        // A quote or backslash would disturb the quoted string, and a line break would end the
        // header, so these become underscores.
        fallback += (printable && c != '"' && c != '\\') ? ch : '_';
        const bool attrChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              std::string_view("!#$&+-.^_`|~").find(ch) != std::string_view::npos;
        if (attrChar) {
            encoded += ch;
        } else {
            encoded += '%';
            encoded += static_cast<char>(std::toupper(kHexDigits[c >> 4]));
            encoded += static_cast<char>(std::toupper(kHexDigits[c & 0xf]));
        }
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

std::string dumpJson(const nlohmann::json& value)
{
    // Writes compact JSON and puts the replacement character in place of invalid UTF-8, where the
    // default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace corvex::localservice
