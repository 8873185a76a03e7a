/*
 * Splits a multipart/form-data body into named parts and reads the boundary between them out of
 * the Content-Type value. parseMultipart walks the body from delimiter to delimiter and hands each
 * header block to parsePartHeaders; the parameter reader below serves both that step and
 * multipartBoundary. Part contents are views into the caller's body, so that buffer must outlive
 * the result and stay where it is, while names, filenames and content types are copies. A failure
 * is reported as text in the result, beside the parts finished before it.
 */
#include "multipart.h"

#include "util.h"

#include <algorithm>
#include <functional>

namespace corvex::localservice {

namespace {

constexpr std::size_t kMaxParts = 64;
constexpr std::size_t kMaxPartHeaderBytes = 8192;

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Reads `key=value` parameters after the first `;` of a header value. Quoted values run to the next
// double quote: senders of form names do not escape inside them.
std::vector<std::pair<std::string, std::string>> headerParameters(std::string_view value)
{
    std::vector<std::pair<std::string, std::string>> parameters;
    std::size_t pos = value.find(';');
    // Each round starts with pos on a `;`. In `form-data; name="a;b"; filename=x` the quoted value
    // is taken up to its closing quote, so its inner `;` does not split it, and the search for the
    // next `;` starts after that quote.
    while (pos != std::string_view::npos && pos < value.size()) {
        ++pos;
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t'))
            ++pos;
        const std::size_t equals = value.find('=', pos);
        // Text without `=`, like a quote left open below, ends the reading; the parameters found
        // so far are kept.
        if (equals == std::string_view::npos)
            break;
        std::string key = toLowerAscii(trim(value.substr(pos, equals - pos)));
        std::size_t valueStart = equals + 1;
        std::string parameter;
        if (valueStart < value.size() && value[valueStart] == '"') {
            const std::size_t close = value.find('"', valueStart + 1);
            if (close == std::string_view::npos)
                break;
            parameter = std::string(value.substr(valueStart + 1, close - valueStart - 1));
            pos = value.find(';', close + 1);
        } else {
            // With no further `;`, end is npos: substr then takes the rest of the value, and pos =
            // npos ends the loop.
            const std::size_t end = value.find(';', valueStart);
            parameter = std::string(trim(value.substr(valueStart, end - valueStart)));
            pos = end;
        }
        parameters.emplace_back(std::move(key), std::move(parameter));
    }
    return parameters;
}

// Parses the header block of one part; returns an error text or an empty string.
std::string parsePartHeaders(std::string_view block, FormPart& part)
{
    bool sawDisposition = false;
    while (!block.empty()) {
        const std::size_t end = block.find("\r\n");
        const std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return "malformed part header";
        const std::string name = toLowerAscii(trim(line.substr(0, colon)));
        const std::string_view value = trim(line.substr(colon + 1));
        if (name == "content-disposition") {
            if (toLowerAscii(trim(value.substr(0, value.find(';')))) != "form-data")
                return "part is not form-data";
            sawDisposition = true;
            // A repeated parameter overwrites the earlier one. An empty `filename=""` still sets
            // the optional, so the part counts as a file part.
            for (auto& [key, parameter] : headerParameters(value)) {
                if (key == "name")
                    part.name = std::move(parameter);
                else if (key == "filename")
                    part.filename = std::move(parameter);
            }
        } else if (name == "content-type") {
            part.contentType = std::string(value);
        }
    }
    if (!sawDisposition || part.name.empty())
        return "part without a form-data name";
    return {};
}

} // namespace

std::optional<std::string> multipartBoundary(std::string_view contentType)
{
    const std::string type = toLowerAscii(trim(contentType.substr(0, contentType.find(';'))));
    if (type != "multipart/form-data")
        return std::nullopt;
    for (auto& [key, value] : headerParameters(contentType)) {
        if (key == "boundary") {
            if (value.empty() || value.size() > 70)
                return std::nullopt;
            return value;
        }
    }
    return std::nullopt;
}

MultipartResult parseMultipart(std::string_view body, std::string_view boundary, bool prefixOnly)
{
    MultipartResult result;
    // The CR LF before a boundary belongs to the delimiter, not to the content. For boundary `x`
    // the delimiter has 5 bytes and firstDelimiter is `--x`.
    const std::string delimiter = "\r\n--" + std::string(boundary);
    const std::string_view firstDelimiter = std::string_view(delimiter).substr(2);
    // Built once for all searches. It keeps iterators into delimiter, which therefore must not
    // change afterwards.
    const std::boyer_moore_horspool_searcher searcher(delimiter.begin(), delimiter.end());
    auto findDelimiter = [&](std::size_t from) {
        const auto it = std::search(body.begin() + static_cast<std::ptrdiff_t>(from), body.end(), searcher);
        return it == body.end() ? std::string_view::npos : static_cast<std::size_t>(it - body.begin());
    };
    // For the errors that more data could cure. Those that more data cannot cure set result.error
    // directly, also with prefixOnly.
    auto cutShort = [&](const char* error) {
        if (!prefixOnly)
            result.error = error;
        return result;
    };

    // The first delimiter opens the body, or follows a preamble that ends with CR LF.
    std::size_t pos = 0;
    if (body.substr(0, firstDelimiter.size()) == firstDelimiter) {
        pos = firstDelimiter.size();
    } else {
        const std::size_t found = findDelimiter(0);
        if (found == std::string_view::npos)
            return cutShort("no opening boundary");
        pos = found + delimiter.size();
    }

    for (;;) {
        // pos sits just past a matched delimiter, so it is at most body.size() and the subtraction
        // cannot wrap.
        if (body.size() - pos < 2)
            return cutShort("body ends inside a boundary line");
        if (body.substr(pos, 2) == "--") {
            result.textFieldsKnown = true;
            return result; // the closing delimiter; an epilogue is ignored
        }
        if (body.substr(pos, 2) != "\r\n") {
            result.error = "malformed boundary line";
            return result;
        }
        pos += 2;

        std::size_t headersEnd = 0;
        std::size_t contentStart = 0;
        // A part without headers starts with its blank line. Searching for the double CR LF here
        // could run on into the content; the empty block is instead refused by parsePartHeaders
        // for lack of a name.
        if (body.substr(pos, 2) == "\r\n") {
            headersEnd = pos;
            contentStart = pos + 2;
        } else {
            headersEnd = body.find("\r\n\r\n", pos);
            if (headersEnd == std::string_view::npos || headersEnd - pos > kMaxPartHeaderBytes) {
                // Up to three bytes of the blank line may already be here: only past them can a block that is
                // still arriving no longer end within the limit.
                if (body.size() - pos > kMaxPartHeaderBytes + 3) {
                    result.error = "part headers too large";
                    return result;
                }
                return cutShort("body ends inside part headers");
            }
            contentStart = headersEnd + 4;
        }

        FormPart part;
        if (std::string error = parsePartHeaders(body.substr(pos, headersEnd - pos), part); !error.empty()) {
            result.error = std::move(error);
            return result;
        }
        // Checked before adding, so 64 parts and a closing delimiter pass, and a 65th part fails.
        if (result.parts.size() == kMaxParts) {
            result.error = "too many parts";
            return result;
        }
        // The file part is returned with its headers but empty content, since its data may still
        // be arriving.
        if (prefixOnly && part.filename) {
            result.textFieldsKnown = true;
            result.parts.push_back(std::move(part));
            return result;
        }
        const std::size_t end = findDelimiter(contentStart);
        if (end == std::string_view::npos)
            return cutShort("body ends inside a part");
        part.content = body.substr(contentStart, end - contentStart);
        result.parts.push_back(std::move(part));
        pos = end + delimiter.size();
    }
}

} // namespace corvex::localservice
