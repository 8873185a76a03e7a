#pragma once

#include <QString>

namespace corvex {

class APIError;

// One file's assemble request, recorded before it goes out: if the app ends or the network goes before its
// answer is read, the service may have made the file and dropped its chunks. The job asks again first, with
// the same file id (new for each upload, so it cannot be made again), rather than sending the file again.
// Its size, chunk count and session are those of the job's item and record.
struct AssembleRequest
{
    qsizetype item = -1;
    QString fileId{};
    QString fingerprint{};

    friend bool operator==(const AssembleRequest&, const AssembleRequest&) = default;
};

// True when the answer to a repeated assemble request means the service did not make the file: chunks are
// missing, or the service does not answer repeats. The file then goes the usual way.
bool leavesFileUnassembled(const APIError& answer);

} // namespace corvex
