// The popover's screens, tested in QML (the tst_*.qml files here) against a real AppState and the local
// service, with fixed records where a test is about one drawing state.

#include "models/l10n.h"
#include "views/popoverviews.h"
#include "viewsfixture.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QTest>
#include <QtQuickTest>

using namespace corvex;

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("corvex"));
        QCoreApplication::setApplicationName(QStringLiteral("corvex"));
        L10n::installTranslator(QLocale(QLocale::English));
        m_fixture = new test::ViewsFixture(this);
        if (!m_fixture->start())
            qFatal("the local service did not start");
        qmlRegisterSingletonInstance("CorvexTest", 1, 0, "Fixture", m_fixture);
    }

    void qmlEngineAvailable(QQmlEngine* engine) { PopoverViews::install(*engine); }

    // Requests that a test left waiting in the service end with it, so that their jobs unwind.
    void cleanupTestCase()
    {
        m_fixture->appStateFixture().service().stop();
        QTest::qWait(1000);
    }

private:
    test::ViewsFixture* m_fixture = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_views, Setup)

#include "tst_views.moc"
