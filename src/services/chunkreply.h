#pragma once

#include <QString>

namespace corvex {

class ChunkTransfer;

// Returns when the service stored the chunk of a finished request; else throws what the outcome stands for:
// Cancelled (aborted), APIError (the network, the service's status or reply), or ChunkReadError (the file
// shrank or could not be read).
void throwUnlessStored(const ChunkTransfer& transfer, const QString& fileName);

} // namespace corvex
