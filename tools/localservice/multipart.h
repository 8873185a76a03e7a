#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::localservice {

// One part of a multipart/form-data body. `content` points into the body that was parsed.
struct FormPart
{
    std::string name;
    std::optional<std::string> filename; // present for a file part
    std::string contentType;
    std::string_view content;
};

struct MultipartResult
{
    std::vector<FormPart> parts;
    std::string error;            // set when the body is not a well-formed form
    bool textFieldsKnown = false; // every part before the first file part is complete (or the body ended)
};

// The boundary parameter of a multipart/form-data Content-Type, if the type is that and the boundary is
// acceptable (1 to 70 characters).
std::optional<std::string> multipartBoundary(std::string_view contentType);

// Splits a body into parts. With `prefixOnly`, the body may be cut short (it is still arriving): parsing
// stops at the first file part or where the data ends, without an error. Limits on part count and part
// header size keep hostile bodies cheap.
MultipartResult parseMultipart(std::string_view body, std::string_view boundary, bool prefixOnly = false);

} // namespace corvex::localservice
