#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

namespace corvex {

// The command line of `corvex send`, read and checked before anything is uploaded. What can only be checked
// against the account (whether its plan offers the days asked for) is checked once the profile is there.
struct SendOptions
{
    QList<QUrl> locations;
    std::optional<QString> title;
    std::optional<qint64> retentionDays;
    bool copyLink = true;

    struct Help
    {
        QString text;
    };
    struct UsageError
    {
        QString message;
    };
    using Parsed = std::variant<SendOptions, Help, UsageError>;

    // `argv` without "send"; paths keep their bytes (see RawArguments).
    static Parsed parse(int argc, const char* const argv[]);
    // The error for a retention that the plan does not offer, or none when it does.
    static std::optional<QString> checkRetention(qint64 days, const QList<int>& allowedDays);
};

} // namespace corvex
