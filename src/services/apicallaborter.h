#pragma once

#include <QObject>

namespace corvex {

// Ends the APIClient calls it is handed while they run: abort() stops each at once, and the call fails as
// a request that ran out of time does. Who aborts knows why, and tells its own caller.
class APICallAborter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void abort() { emit aborted(); }

signals:
    void aborted();
};

} // namespace corvex
