#pragma once

#include <QScopeGuard>
#include <QtConcurrent>

#include <openssl/crypto.h>

#include <utility>

namespace corvex {

// Runs `work`, which may make archives, on a pool thread. libzip names an archive's temporary file with
// OpenSSL's random bytes, which leaves OpenSSL state behind for the pool thread. Freed only as the thread
// ends, that state races OpenSSL's own clean-up when the process exits, which frees it too (a double
// free): it is freed with the work instead.
template <typename Work> auto runArchivingWork(Work work)
{
    return QtConcurrent::run([work = std::move(work)] {
        const auto stopOpenSsl = qScopeGuard(&OPENSSL_thread_stop);
        return work();
    });
}

} // namespace corvex
