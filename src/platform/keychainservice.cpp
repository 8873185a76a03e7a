// libsecret's header comes before any Qt header: it uses the word "signals", which Qt defines as a macro.
#include <libsecret/secret.h>

#include "platform/keychainservice.h"

#include <QByteArray>
#include <QStringDecoder>

namespace corvex {

namespace {

const char* const serviceName = "com.driftbay.macos";
const QString tokenAccount = QStringLiteral("session_token");
const QString emailAccount = QStringLiteral("user_email");

// Items are matched on "service" and "account" alone, not on this schema's name, so an item with those two
// attributes that another client or an earlier build stored is found, updated and deleted like our own.
const SecretSchema* schema()
{
    static const SecretSchema definition = [] {
        SecretSchema built{};
        built.name = "com.driftbay.corvex.Session";
        built.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return built;
    }();
    return &definition;
}

const char* labelFor(const QString& account)
{
    return account == tokenAccount ? "Corvex session" : "Corvex e-mail";
}

// Failures are deliberately not reported to the caller; the error only has to be released.
void discard(GError* error)
{
    if (error)
        g_error_free(error);
}

} // namespace

void KeychainService::saveSessionToken(const QString& token, const QString& email)
{
    saveValue(token, tokenAccount);
    saveValue(email, emailAccount);
}

std::optional<QString> KeychainService::loadSessionToken()
{
    return loadValue(tokenAccount);
}

std::optional<QString> KeychainService::loadUserEmail()
{
    return loadValue(emailAccount);
}

void KeychainService::clearSession()
{
    deleteValue(tokenAccount);
    deleteValue(emailAccount);
}

void KeychainService::saveValue(const QString& value, const QString& account)
{
    // The exact UTF-8 bytes, with no terminator: the binary form keeps a value intact even if it holds a
    // NUL, which the C-string form would cut short.
    const QByteArray bytes = value.toUtf8();
    const QByteArray accountName = account.toUtf8();
    SecretValue* secret = secret_value_new(bytes.constData(), bytes.size(), "text/plain");

    // Update every item of this account, and add one only when there is none, so an account keeps exactly
    // one item. Storing alone would replace only an item of the very same schema and collection, and leave
    // an older one beside the new one for a later lookup to find.
    GHashTable* attributes = secret_attributes_build(schema(), "service", serviceName, "account",
                                                     accountName.constData(), nullptr);
    GError* error = nullptr;
    // Locked items are unlocked the way storing unlocks the collection: by the desktop's prompt, which
    // without a display fails at once.
    GList* items = secret_service_search_sync(nullptr, schema(), attributes,
                                              SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                              nullptr, &error);
    if (error) {
        discard(error);
    } else if (!items) {
        secret_password_storev_binary_sync(schema(), attributes, SECRET_COLLECTION_DEFAULT, labelFor(account),
                                           secret, nullptr, &error);
        discard(error);
    } else {
        for (GList* node = items; node; node = node->next) {
            secret_item_set_secret_sync(SECRET_ITEM(node->data), secret, nullptr, &error);
            discard(error);
            error = nullptr;
        }
    }
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    secret_value_unref(secret);
}

std::optional<QString> KeychainService::loadValue(const QString& account)
{
    const QByteArray accountName = account.toUtf8();
    GError* error = nullptr;
    SecretValue* secret = secret_password_lookup_binary_sync(
        schema(), nullptr, &error, "service", serviceName, "account", accountName.constData(), nullptr);
    discard(error);
    if (!secret)
        return std::nullopt;
    gsize length = 0;
    const gchar* data = secret_value_get(secret, &length);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(data, qsizetype(length)));
    const bool valid = !decoder.hasError();
    secret_value_unref(secret);
    if (!valid)
        return std::nullopt;
    return text;
}

void KeychainService::deleteValue(const QString& account)
{
    const QByteArray accountName = account.toUtf8();
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", serviceName, "account",
                               accountName.constData(), nullptr);
    discard(error);
}

} // namespace corvex
