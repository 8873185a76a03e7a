/*
 * Attaches gdb to a process in batch mode and returns whatever it printed, errors included, as
 * both channels are merged.
 */
#include "processstacks.h"

#include <QProcess>
#include <QStandardPaths>

namespace corvex::test {

QString threadStacks(qint64 pid)
{
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (gdb.isEmpty())
        return QStringLiteral("(no gdb to read the stacks of process %1)").arg(pid);
    QProcess debugger;
    debugger.setProcessChannelMode(QProcess::MergedChannels);
    // -nx keeps the user's gdb init files out of the output, and -batch makes gdb exit after the
    // command.
    debugger.start(gdb, {QStringLiteral("-nx"), QStringLiteral("-batch"), QStringLiteral("-p"),
                         QString::number(pid), QStringLiteral("-ex"), QStringLiteral("thread apply all bt")});
    // This blocks the caller for up to 30 s.
    if (!debugger.waitForFinished(30000)) {
        debugger.kill();
        debugger.waitForFinished();
        return QStringLiteral("(gdb did not finish reading the stacks of process %1)").arg(pid);
    }
    return QString::fromLocal8Bit(debugger.readAll());
}

} // namespace corvex::test
