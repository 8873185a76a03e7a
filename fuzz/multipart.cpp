// The local service's form parser, on hostile bodies. Input: one byte that places a cut in the body, a
// Content-Type header value, a line feed, then the body.
//
// Besides not crashing, the parser must keep what the service builds on: parts point into the body, the
// limits hold, and reading a body while it still arrives (prefix mode, which the service's fault hooks
// decide on) never reports a field, or an error, that the complete body contradicts.

#include "multipart.h"
#include "fuzzcheck.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace corvex::localservice;

namespace {

bool samePart(const FormPart& a, const FormPart& b)
{
    return a.name == b.name && a.filename == b.filename && a.contentType == b.contentType;
}

void checkWithin(const MultipartResult& result, std::string_view body)
{
    FUZZ_REQUIRE(result.parts.size() <= 64);
    for (const FormPart& part : result.parts) {
        FUZZ_REQUIRE(!part.name.empty());
        if (!part.content.empty()) {
            FUZZ_REQUIRE(part.content.data() >= body.data());
            FUZZ_REQUIRE(part.content.data() + part.content.size() <= body.data() + body.size());
        }
    }
}

// What a prefix of the body shows must hold for the whole body: its parts open the complete parse, and an
// error in the prefix is an error of the whole.
void checkPrefixAgrees(const MultipartResult& prefix, const MultipartResult& full)
{
    if (!prefix.error.empty())
        FUZZ_REQUIRE(!full.error.empty());
    for (std::size_t i = 0; i < prefix.parts.size(); ++i) {
        const FormPart& part = prefix.parts[i];
        const bool last = i + 1 == prefix.parts.size();
        // A file part ends a prefix parse before its content; the complete body may end inside it.
        if (last && part.filename) {
            FUZZ_REQUIRE(part.content.empty());
            if (i < full.parts.size())
                FUZZ_REQUIRE(samePart(part, full.parts[i]));
            else
                FUZZ_REQUIRE(!full.error.empty());
            continue;
        }
        FUZZ_REQUIRE(i < full.parts.size());
        FUZZ_REQUIRE(samePart(part, full.parts[i]));
        FUZZ_REQUIRE(part.content == full.parts[i].content);
    }
    if (prefix.textFieldsKnown && full.error.empty())
        FUZZ_REQUIRE(full.textFieldsKnown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t cutAt = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t lineEnd = input.find('\n');
    const std::string_view contentType = input.substr(0, lineEnd);
    const std::optional<std::string> boundary = multipartBoundary(contentType);
    if (!boundary || lineEnd == std::string_view::npos)
        return 0;
    FUZZ_REQUIRE(!boundary->empty() && boundary->size() <= 70);

    const std::string_view body = input.substr(lineEnd + 1);
    const MultipartResult full = parseMultipart(body, *boundary);
    checkWithin(full, body);
    if (full.error.empty())
        FUZZ_REQUIRE(full.textFieldsKnown);

    // The body as it arrives: cut where the first byte says (0 to 255 of 255 parts), and complete.
    for (const std::size_t cut : {body.size() * cutAt / 255, body.size()}) {
        const std::string arrived(body.substr(0, cut)); // its own allocation: a read past it shows
        const MultipartResult prefix = parseMultipart(arrived, *boundary, true);
        checkWithin(prefix, arrived);
        checkPrefixAgrees(prefix, full);
    }
    return 0;
}
