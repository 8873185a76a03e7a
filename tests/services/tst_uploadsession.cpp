/*
 * Checks how a transfer gets its title from its items and how an upload session gets its id. Each
 * title row turns a list of names into minimal items and compares the resulting title exactly.
 */
#include "services/uploadsession.h"

#include <QRegularExpression>
#include <QTest>

using namespace corvex;

namespace {

PreparedUploadItem itemNamed(const QString& name)
{
    return {.originalName = name, .fileSize = 1};
}

} // namespace

class TestUploadSession : public QObject
{
    Q_OBJECT

private slots:
    // A name is data, never a format: placeholders in it stay as they are.
    void titleKeepsTheFirstNameAsItIs_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("title");
        QTest::newRow("one item") << QStringList{"report.pdf"} << "report.pdf";
        // The suffix counts the items after the first: three names give 3 - 1 = 2, so "(+2)"; a
        // single item gets no suffix.
        QTest::newRow("three items") << QStringList{"report.pdf", "photos.zip", "b"} << "report.pdf (+2)";
        // "%2C" is an encoded comma, but QString::arg() would read its "%2" as a placeholder and
        // could put the count there.
        QTest::newRow("percent-encoded comma")
            << QStringList{"Q3%2C2024.pdf", "b.txt"} << "Q3%2C2024.pdf (+1)";
        QTest::newRow("first placeholder") << QStringList{"a%1.pdf", "b"} << "a%1.pdf (+1)";
        QTest::newRow("second placeholder") << QStringList{"%2", "b"} << "%2 (+1)";
        QTest::newRow("escaped percent") << QStringList{"100%%.txt", "b"} << "100%%.txt (+1)";
        QTest::newRow("localized placeholder") << QStringList{"%L1 draft", "b"} << "%L1 draft (+1)";
        QTest::newRow("one item with a placeholder") << QStringList{"%1"} << "%1";
    }
    void titleKeepsTheFirstNameAsItIs()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, title);
        QList<PreparedUploadItem> items;
        for (const QString& name : names)
            items.append(itemNamed(name));
        QCOMPARE(transferTitle(items), title);
    }

    void sessionIdsAreNewEachTime()
    {
        const QString first = makeUploadSessionId();
        // Anchored at both ends: the prefix, then exactly 16 uppercase hex digits, and nothing
        // around them.
        QVERIFY(QRegularExpression(QStringLiteral("^mac_[0-9A-F]{16}$")).match(first).hasMatch());
        QVERIFY(first != makeUploadSessionId());
    }
};

QTEST_GUILESS_MAIN(TestUploadSession)
#include "tst_uploadsession.moc"
