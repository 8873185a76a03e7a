/*
 * Builds the exception for failed chunk reads, its text held as UTF-8 for errorDescription() to
 * convert back.
 */
#include "chunkreaderror.h"

#include "services/sourceopening.h"

namespace corvex {

ChunkReadError::ChunkReadError(const QString& description) : std::runtime_error(description.toStdString()) {}

ChunkReadError ChunkReadError::changed(const QString& fileName)
{
    return ChunkReadError(changedMessage(fileName));
}

} // namespace corvex
