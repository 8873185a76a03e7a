#pragma once

#include <QString>

#include <optional>

namespace corvex {

// The session token and the signed-in e-mail address, kept in the desktop's Secret Service (gnome-keyring,
// KWallet, KeePassXC...) as one item per account under the service "com.driftbay.macos". Never anywhere
// else: without a Secret Service nothing is stored and the session lasts until the application quits.
// No operation reports an error; a failed load reads as none. Main thread only: the calls are synchronous
// and return as soon as the Secret Service answers or is found missing, except that storing into a locked
// keyring on a desktop waits for the user at the desktop's unlock prompt.
class KeychainService
{
public:
    KeychainService() = delete;

    // Stores the token, then the e-mail address.
    static void saveSessionToken(const QString& token, const QString& email);
    static std::optional<QString> loadSessionToken();
    static std::optional<QString> loadUserEmail();
    // Deletes the token, then the e-mail address; absent items are not an error.
    static void clearSession();

private:
    static void saveValue(const QString& value, const QString& account);
    static std::optional<QString> loadValue(const QString& account);
    static void deleteValue(const QString& account);
};

} // namespace corvex
