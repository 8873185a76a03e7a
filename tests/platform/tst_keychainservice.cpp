// libsecret's header comes before any Qt header: it uses the word "signals", which Qt defines as a macro.
#include <libsecret/secret.h>

#include "platform/keychainservice.h"

#include <QTest>

using namespace corvex;

namespace {

// Finds items by the two attributes alone, whatever schema stored them, as another Secret Service client
// (secret-tool, a password manager) would.
const SecretSchema* anySchema()
{
    // Built once, on first use, and static so that the returned pointer stays valid. The zeroed
    // struct leaves a null name after the two attributes, which is how libsecret finds the end of
    // the list.
    static const SecretSchema definition = [] {
        SecretSchema built{};
        built.name = "org.freedesktop.Secret.Generic";
        built.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return built;
    }();
    return &definition;
}

struct StoredItem
{
    QString label;
    QByteArray secret;
};

// Reads the keyring directly instead of through KeychainService, so a test can count items and see
// their labels and bytes. A search that fails is logged and gives an empty list.
QList<StoredItem> storedItems(const char* account)
{
    GError* error = nullptr;
    // SECRET_SEARCH_ALL returns each match instead of just the first; without it a duplicate would
    // go unseen by the tests that expect one item. The attribute pairs are variadic and must end
    // with a null pointer.
    GList* found = secret_password_search_sync(
        anySchema(), SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error,
        "service", "com.driftbay.macos", "account", account, nullptr);
    if (error) {
        qWarning("search failed: %s", error->message);
        g_error_free(error);
    }
    QList<StoredItem> items;
    for (GList* node = found; node; node = node->next) {
        auto* item = SECRET_RETRIEVABLE(node->data);
        gchar* label = secret_retrievable_get_label(item);
        SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, nullptr);
        gsize length = 0;
        // The pointer belongs to the SecretValue, so QByteArray copies the bytes before the unref
        // below. An item whose secret cannot be loaded gives a null pointer with length 0, which
        // becomes an empty array.
        const gchar* data = value ? secret_value_get(value, &length) : nullptr;
        items.append({QString::fromUtf8(label), QByteArray(data, qsizetype(length))});
        if (value)
            secret_value_unref(value);
        g_free(label);
    }
    g_list_free_full(found, g_object_unref);
    return items;
}

// Stores an item as a different program would, with its own label and bytes that need not be valid
// text. The length is passed explicitly, so no terminating NUL is relied on.
bool storeRaw(const char* account, const QByteArray& bytes)
{
    SecretValue* value = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
    const gboolean stored = secret_password_store_binary_sync(
        anySchema(), SECRET_COLLECTION_DEFAULT, "other client", value, nullptr, nullptr, "service",
        "com.driftbay.macos", "account", account, nullptr);
    secret_value_unref(value);
    return stored;
}

// True only if an item was really removed, so checking the result also proves that it had been
// there.
bool deleteRaw(const char* account)
{
    return secret_password_clear_sync(anySchema(), nullptr, nullptr, "service", "com.driftbay.macos",
                                      "account", account, nullptr);
}

} // namespace

// Against a real, unlocked gnome-keyring on a private session bus (tests/support/with-keyring).
class TestKeychainService : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each test and data row. A direct search confirms that both items are gone, so a
    // leftover from an earlier row cannot pass for a value just saved.
    void init()
    {
        KeychainService::clearSession();
        QVERIFY(storedItems("session_token").isEmpty());
        QVERIFY(storedItems("user_email").isEmpty());
    }

    void savedValuesReadBackExactly_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("email");
        QTest::newRow("ascii") << QStringLiteral("tok_5f2a9c.d41d8cd98f00b204e9800998ecf8427e")
                               << QStringLiteral("user@example.org");
        QTest::newRow("non-ascii") << QStringLiteral("jeton-é-漢字-🚀") << QStringLiteral("zoë@exämple.org");
        // The explicit length 3 keeps the bytes from the NUL on; without it the string would end
        // after the a.
        QTest::newRow("embedded NUL kept") << QString::fromUtf8("a\0b", 3) << QStringLiteral("x@y.z");
        // An empty value still counts as saved: the loads have to give an optional holding an
        // empty string, not nullopt.
        QTest::newRow("empty") << QString() << QString();
    }
    void savedValuesReadBackExactly()
    {
        QFETCH(QString, token);
        QFETCH(QString, email);
        KeychainService::saveSessionToken(token, email);
        QCOMPARE(KeychainService::loadSessionToken(), std::optional<QString>(token));
        QCOMPARE(KeychainService::loadUserEmail(), std::optional<QString>(email));
    }

    void itemsAreFindableByOtherClients()
    {
        KeychainService::saveSessionToken(QStringLiteral("secret-token"), QStringLiteral("zoë@b.c"));
        const QList<StoredItem> token = storedItems("session_token");
        QCOMPARE(token.size(), 1);
        QCOMPARE(token.first().label, u"Corvex session");
        QCOMPARE(token.first().secret, QByteArray("secret-token"));
        const QList<StoredItem> email = storedItems("user_email");
        QCOMPARE(email.size(), 1);
        QCOMPARE(email.first().label, u"Corvex e-mail");
        // The secret is stored as UTF-8: these 7 characters are 8 bytes, since ë takes two.
        QCOMPARE(email.first().secret, QStringLiteral("zoë@b.c").toUtf8());
    }

    void saveReplacesAndKeepsOneItemPerAccount()
    {
        KeychainService::saveSessionToken(QStringLiteral("first"), QStringLiteral("a@b.c"));
        KeychainService::saveSessionToken(QStringLiteral("second"), QStringLiteral("d@e.f"));
        QCOMPARE(KeychainService::loadSessionToken(), std::optional<QString>(QStringLiteral("second")));
        QCOMPARE(KeychainService::loadUserEmail(), std::optional<QString>(QStringLiteral("d@e.f")));
        QCOMPARE(storedItems("session_token").size(), 1);
        QCOMPARE(storedItems("user_email").size(), 1);
    }

    void itemsAreIndependent_data()
    {
        QTest::addColumn<QByteArray>("removed");
        QTest::newRow("token removed") << QByteArray("session_token");
        QTest::newRow("e-mail removed") << QByteArray("user_email");
    }
    void itemsAreIndependent()
    {
        QFETCH(QByteArray, removed);
        KeychainService::saveSessionToken(QStringLiteral("tok"), QStringLiteral("a@b.c"));
        QVERIFY(deleteRaw(removed.constData()));
        // One flag gives both expectations. With the e-mail removed it is false, so the token must
        // be present and the e-mail absent; with the token removed it is the other way round.
        const bool tokenRemoved = removed == "session_token";
        QCOMPARE(KeychainService::loadSessionToken().has_value(), !tokenRemoved);
        QCOMPARE(KeychainService::loadUserEmail().has_value(), tokenRemoved);
        if (tokenRemoved)
            QCOMPARE(KeychainService::loadUserEmail(), std::optional<QString>(QStringLiteral("a@b.c")));
        else
            QCOMPARE(KeychainService::loadSessionToken(), std::optional<QString>(QStringLiteral("tok")));
    }

    void clearRemovesBothAndLoadsReadNone()
    {
        KeychainService::saveSessionToken(QStringLiteral("tok"), QStringLiteral("a@b.c"));
        KeychainService::clearSession();
        QCOMPARE(KeychainService::loadSessionToken(), std::nullopt);
        QCOMPARE(KeychainService::loadUserEmail(), std::nullopt);
        QVERIFY(storedItems("session_token").isEmpty());
        QVERIFY(storedItems("user_email").isEmpty());
    }

    void clearWhenEmptyChangesNothing()
    {
        KeychainService::clearSession();
        // init() has already emptied the keyring, so both calls find nothing to remove.
        KeychainService::clearSession();
        QCOMPARE(KeychainService::loadSessionToken(), std::nullopt);
        QCOMPARE(KeychainService::loadUserEmail(), std::nullopt);
        // The keyring still works afterwards.
        KeychainService::saveSessionToken(QStringLiteral("tok"), QStringLiteral("a@b.c"));
        QCOMPARE(KeychainService::loadSessionToken(), std::optional<QString>(QStringLiteral("tok")));
    }

    void itemOfAnotherClientIsUpdatedNotDuplicated()
    {
        // This item has another label and was not written by the service, yet it carries the same
        // two attributes, so the load finds it and the save replaces it.
        QVERIFY(storeRaw("session_token", "older"));
        QCOMPARE(KeychainService::loadSessionToken(), std::optional<QString>(QStringLiteral("older")));
        KeychainService::saveSessionToken(QStringLiteral("newer"), QStringLiteral("a@b.c"));
        const QList<StoredItem> items = storedItems("session_token");
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().secret, QByteArray("newer"));
    }

    void invalidUtf8ReadsAsNone()
    {
        // 0xff and 0xfe never occur in UTF-8, and 0x80 cannot begin a character. The load has to
        // report no token instead of a string with replacement characters.
        QVERIFY(storeRaw("session_token", QByteArray("\xff\xfe\x80", 3)));
        QCOMPARE(KeychainService::loadSessionToken(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestKeychainService)
#include "tst_keychainservice.moc"
