#include "platform/idlememory.h"

#include <QFile>
#include <QTemporaryFile>
#include <QTest>

#include <cstring>
#include <memory>

#include <sys/mman.h>
#include <unistd.h>

using namespace corvex;

namespace {

constexpr qsizetype mappingSize = 1 << 20;

// The resident bytes of the mapping that starts at `start`, as the kernel counts them for this process.
qint64 residentBytes(const void* start)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray header = QByteArray::number(quintptr(start), 16) + '-';
    bool inMapping = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        if (line.startsWith(header))
            inMapping = true;
        else if (inMapping && line.startsWith("Rss:"))
            return line.mid(4).simplified().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

struct Unmap
{
    void operator()(char* start) const { munmap(start, mappingSize); }
};
using Mapping = std::unique_ptr<char, Unmap>;

} // namespace

// What the idle process gives back loses nothing: the pages it drops come back from their file as they
// were, and pages that hold the process's own writes stay.
class TestIdleMemory : public QObject
{
    Q_OBJECT

    QTemporaryFile m_file;

private slots:
    void initTestCase()
    {
        QVERIFY(m_file.open());
        QVERIFY(m_file.write(QByteArray(mappingSize, 'f')) == mappingSize);
        QVERIFY(m_file.flush());
    }

    void filePagesAreDroppedOnlyWhenTheyHoldTheFile_data()
    {
        QTest::addColumn<int>("sharing");
        QTest::addColumn<bool>("written");
        QTest::addColumn<int>("protection");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<char>("content");
        // Code and fonts.
        QTest::newRow("read-only, shared") << MAP_SHARED << false << PROT_READ << true << 'f';
        QTest::newRow("read-only, private") << MAP_PRIVATE << false << PROT_READ << true << 'f';
        // Data the loader relocated, then made read-only: dropping it would bring back the file's bytes.
        QTest::newRow("private, written, then read-only") << MAP_PRIVATE << true << PROT_READ << false << 'w';
        // A writable mapping is the process's own, written or not yet.
        QTest::newRow("writable, written") << MAP_PRIVATE << true << (PROT_READ | PROT_WRITE) << false << 'w';
        QTest::newRow("writable, only read")
            << MAP_PRIVATE << false << (PROT_READ | PROT_WRITE) << false << 'f';
    }
    void filePagesAreDroppedOnlyWhenTheyHoldTheFile()
    {
        QFETCH(int, sharing);
        QFETCH(bool, written);
        QFETCH(int, protection);
        QFETCH(bool, dropped);
        QFETCH(char, content);
        void* start = mmap(nullptr, mappingSize, written ? PROT_READ | PROT_WRITE : protection, sharing,
                           m_file.handle(), 0);
        QVERIFY(start != MAP_FAILED);
        const Mapping pages(static_cast<char*>(start));
        if (written) {
            std::memset(pages.get(), 'w', mappingSize);
            QCOMPARE(mprotect(pages.get(), mappingSize, protection), 0);
        }
        volatile char touched = 0;
        for (qsizetype offset = 0; offset < mappingSize; offset += getpagesize())
            touched = touched + pages.get()[offset];
        QCOMPARE(residentBytes(pages.get()), qint64(mappingSize));

        const qint64 givenBack = IdleMemory::giveBack();

        QCOMPARE(residentBytes(pages.get()) == 0, dropped);
        if (dropped)
            QVERIFY(givenBack >= mappingSize);
        QCOMPARE(QByteArray(pages.get(), mappingSize), QByteArray(mappingSize, content));
    }
};

QTEST_GUILESS_MAIN(TestIdleMemory)
#include "tst_idlememory.moc"
