#pragma once

#include <unistd.h>

namespace corvex {

// A file of an upload job, open for the whole of its upload. Every chunk is read through this one handle, so
// a file put in its place under the same name never gets a chunk in; any change shows in its stamps.
class SourceFile
{
public:
    explicit SourceFile(int fd) : m_fd(fd) {}
    ~SourceFile() { ::close(m_fd); }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace corvex
