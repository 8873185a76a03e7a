#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvex::localservice {

// Secrets and names the service makes (tokens, codes, stored names, slugs) come from the kernel's CSPRNG.
std::string randomHex(std::size_t bytes);
std::string randomDigits(std::size_t count);
std::string randomSlug(std::size_t length); // lower-case letters and digits

std::string sha256Hex(std::string_view data);

bool isValidUtf8(std::string_view text);
std::string toLowerAscii(std::string_view text);
// Strict decimal: an optional minus sign and digits only, within 64 bits.
std::optional<std::int64_t> parseDecimal(std::string_view text);

std::int64_t nowSeconds();
std::string isoTime(std::int64_t secondsSinceEpoch); // 2025-03-04T10:20:30Z

std::string htmlEscape(std::string_view text);
// An attachment header that carries any UTF-8 name safely: an ASCII fallback and the RFC 5987 form.
std::string attachmentDisposition(std::string_view fileName);

// JSON text of a value; invalid UTF-8 (only ever echoed client bytes) is replaced instead of throwing.
std::string dumpJson(const nlohmann::json& value);

} // namespace corvex::localservice
