#include "assemblerequest.h"

#include "services/apierror.h"

namespace corvex {

bool leavesFileUnassembled(const APIError& answer)
{
    // An expired session answers 401 to the probe as well: the job fails there, as any job does.
    return answer.kind() == APIError::Kind::serverError && answer.statusCode() >= 400 &&
           answer.statusCode() < 500;
}

} // namespace corvex
