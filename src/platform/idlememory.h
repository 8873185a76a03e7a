#pragma once

#include <QtGlobal>

namespace corvex {

// What a process that has gone idle can give back to the system without losing anything:
//  - the free heap that glibc keeps for later allocations;
//  - its hold on the unmodified pages of its read-only file mappings (the code of the libraries and
//    plugins it ran, the fonts it drew with). Those pages stay in the page cache, shared with every other
//    process that maps them, and come back as minor faults when they are touched again; until then they
//    are not counted as this process's memory, and the kernel can reclaim them first. It is what the
//    kernel itself does with such pages when memory runs short.
// Pages that hold anything of the process's own (written, relocated) are never touched.
class IdleMemory
{
public:
    // Returns the bytes of resident file pages that this process no longer holds. Call on the main thread
    // while nothing runs that loads or unloads libraries.
    static qint64 giveBack();
};

} // namespace corvex
