#pragma once

#include "services/assemblerequest.h"
#include "services/creationrequest.h"
#include "services/folderarchiver.h"
#include "services/uploadsession.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace corvex {

// What an upload job needs to finish after the app ends, however it ends: the items as prepared, the
// upload session and the files the service already assembled in it (and the one it may have), the transfer's
// options, the creation request that may have made it, and the account.
// Never the session token.
struct UploadJobRecord
{
    QString account{}; // the profile's e-mail address
    QList<QUrl> urls{};
    QList<PreparedUploadItem> items{};
    QString sessionId{};
    ConfirmedFiles confirmed{};
    // Written before a file's assemble request goes out, cleared with its answer.
    std::optional<AssembleRequest> unansweredAssemble{};
    // Written before the transfer's creation request goes out; the job ends with its answer.
    std::optional<CreationRequest> unansweredCreation{};
    QString title{};
    qint64 retentionDays = 0;
    bool sendEmailReceipt = false;
    bool paused = false;

    friend bool operator==(const UploadJobRecord&, const UploadJobRecord&) = default;
};

// The unfinished job's record on disk, one per user: $XDG_STATE_HOME/corvex/upload-job.json (by default
// under ~/.local/state), in a folder only the user can enter, written whole or not at all. A record that
// cannot be read, or that another program or version wrote, is dropped: the job is then lost, never the app.
class UploadJournal
{
public:
    static constexpr int formatVersion = 1;

    // The journal at `filePath`; the default is the user's.
    explicit UploadJournal(QString filePath = defaultPath());

    static QString defaultPath();
    const QString& filePath() const { return m_filePath; }

    std::optional<UploadJobRecord> load() const;
    // False when it could not be written; the previous record then stays as it was.
    bool save(const UploadJobRecord& record) const;
    void remove() const;

    static QByteArray encode(const UploadJobRecord& record);
    static std::optional<UploadJobRecord> decode(const QByteArray& bytes);

private:
    QString m_filePath;
};

} // namespace corvex
