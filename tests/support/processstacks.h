#pragma once

#include <QString>

namespace corvex::test {

// The stacks of every thread of a running process, read with gdb, for the failure message of a test whose
// child hangs; a short note instead when gdb is missing or cannot attach.
QString threadStacks(qint64 pid);

} // namespace corvex::test
