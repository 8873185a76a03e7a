/*
 * Rethrows a stored exception so that its type picks the text for the user.
 */
#include "failuredescription.h"

#include "services/apierror.h"
#include "services/chunkuploader.h"
#include "services/folderarchiver.h"

namespace corvex {

QString describeFailure(std::exception_ptr failure)
{
    try {
        // The pointer must not be null: rethrowing a null one is undefined.
        std::rethrow_exception(failure);
    } catch (const APIError& error) {
        return error.errorDescription();
    } catch (const FolderArchiverError& error) {
        return error.errorDescription();
    } catch (const ChunkReadError& error) {
        // The first fitting handler wins, so specific types stay above std::exception.
        return error.errorDescription();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace corvex
