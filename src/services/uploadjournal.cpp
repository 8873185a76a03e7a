/*
 * Turns a job's record into JSON and back, and keeps it in a single file. save() writes to a
 * temporary file that takes the old one's place only on commit, so a failed write leaves the
 * previous record. load() passes the file to decode(), where one bad URL, item, index or pending
 * request refuses the whole record, and load() then deletes the file. The encoding and decoding
 * helpers share their JSON keys, so a key has to change on both sides at once.
 */
#include "uploadjournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace corvex {

Q_LOGGING_CATEGORY(lcJournal, "corvex.journal", QtWarningMsg)

namespace {

const QString formatName = QStringLiteral("corvex-upload-job");

QString encodeURL(const QUrl& url)
{
    // Fully encoded because decodeURL() parses strictly and refuses a raw space: "/a b" is written
    // as "/a%20b".
    return url.toString(QUrl::FullyEncoded);
}

// Gives an empty URL for whatever it refuses, which callers test with isEmpty(). A valid URL that
// does not name a local file is refused as well.
QUrl decodeURL(const QJsonValue& value)
{
    const QUrl url(value.toString(), QUrl::StrictMode);
    return url.isValid() && url.isLocalFile() ? url : QUrl();
}

// Device and inode numbers may pass 2^53, beyond what a JSON number keeps exactly.
QJsonObject encodeStamp(const FileStamp& stamp)
{
    return {{"device", QString::number(stamp.device)},
            {"inode", QString::number(stamp.inode)},
            {"size", stamp.size},
            {"seconds", stamp.modifiedSeconds},
            {"nanoseconds", stamp.modifiedNanoseconds}};
}

std::optional<FileStamp> decodeStamp(const QJsonObject& object)
{
    bool deviceOk = false;
    bool inodeOk = false;
    // The default of -1 makes a missing size or nanosecond count fail the check below. Missing
    // seconds read as 0, and seconds have no range check, since a date before 1970 is negative.
    FileStamp stamp{
        .device = object[u"device"].toString().toULongLong(&deviceOk),
        .inode = object[u"inode"].toString().toULongLong(&inodeOk),
        .size = object[u"size"].toInteger(-1),
        .modifiedSeconds = object[u"seconds"].toInteger(),
        .modifiedNanoseconds = object[u"nanoseconds"].toInteger(-1),
    };
    // A device or inode that is missing, or stored as a JSON number, reads as an empty string,
    // which fails to convert and clears its flag. A size of 0 is refused too.
    if (!deviceOk || !inodeOk || stamp.size < 1 || stamp.modifiedNanoseconds < 0 ||
        stamp.modifiedNanoseconds > 999'999'999)
        return std::nullopt;
    return stamp;
}

QJsonObject encodeItem(const PreparedUploadItem& item)
{
    return {{"file", encodeURL(item.fileURL)},
            {"source", encodeURL(item.sourceURL)},
            {"name", item.originalName},
            {"archive", item.isTemporary},
            {"stamp", encodeStamp(item.fileStamp)}};
}

std::optional<PreparedUploadItem> decodeItem(const QJsonObject& object)
{
    const std::optional<FileStamp> stamp = decodeStamp(object[u"stamp"].toObject());
    PreparedUploadItem item{
        .fileURL = decodeURL(object[u"file"]),
        .originalName = object[u"name"].toString(),
        .isTemporary = object[u"archive"].toBool(),
        .sourceURL = decodeURL(object[u"source"]),
    };
    if (!stamp || item.fileURL.isEmpty() || item.sourceURL.isEmpty() || item.originalName.isEmpty())
        return std::nullopt;
    // Size and date are not stored on their own but taken from the stamp, so the three cannot
    // disagree after loading.
    item.fileStamp = *stamp;
    item.fileSize = stamp->size;
    item.modificationDate = stamp->modificationDate();
    return item;
}

// The item's index is stored beside the result's own fields. decode() hands the whole object to
// UploadedFileResult::fromJson(), so the other keys have to be the ones that function reads.
QJsonObject encodeResult(qsizetype index, const UploadedFileResult& result)
{
    return {{"item", index},
            {"file_id", result.fileId},
            {"original_name", result.originalName},
            {"stored_name", result.storedName},
            {"file_size", result.fileSize},
            {"mime_type", result.mimeType}};
}

// Writes null when no request is pending, which decode() reads the same way as a missing key.
// encodeCreation() follows the same rule.
QJsonValue encodeAssemble(const std::optional<AssembleRequest>& request)
{
    if (!request)
        return QJsonValue::Null;
    return QJsonObject{
        {"item", request->item}, {"file_id", request->fileId}, {"fingerprint", request->fingerprint}};
}

QJsonValue encodeCreation(const std::optional<CreationRequest>& request)
{
    if (!request)
        return QJsonValue::Null;
    QList<qint64> ids = request->listedBefore.values();
    std::sort(ids.begin(), ids.end()); // the same record, the same bytes
    QJsonArray listedBefore;
    for (const qint64 id : ids)
        listedBefore.append(id);
    return QJsonObject{{"title", request->title},
                       {"files_count", request->filesCount},
                       {"total_size", request->totalSize},
                       {"retention_days", request->retentionDays},
                       {"listed_before", listedBefore}};
}

// Missing numbers fail the final check through their defaults: the file count and retention days
// read as 0, below their minimum of 1, while the total size reads as -1, because 0 is a size that
// passes.
std::optional<CreationRequest> decodeCreation(const QJsonObject& object)
{
    CreationRequest request{.title = object[u"title"].toString(),
                            .filesCount = object[u"files_count"].toInteger(),
                            .totalSize = object[u"total_size"].toInteger(-1),
                            .retentionDays = object[u"retention_days"].toInteger()};
    for (const QJsonValue& id : object[u"listed_before"].toArray()) {
        // toInteger() would turn text or null into 0 and so add an id that was never listed.
        if (!id.isDouble())
            return std::nullopt;
        request.listedBefore.insert(id.toInteger());
    }
    if (request.title.isEmpty() || request.filesCount < 1 || request.totalSize < 0 ||
        request.retentionDays < 1)
        return std::nullopt;
    return request;
}

// Creates the journal's folder, or closes the one there to everyone else: what the user sends is nobody
// else's business.
bool ensurePrivateFolder(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return false;
    // Runs on each save, because mkpath() also succeeds for a folder that exists and leaves its
    // mode alone. A failure here stops the save before the record is written.
    return ::chmod(QFile::encodeName(folder).constData(), 0700) == 0;
}

} // namespace

UploadJournal::UploadJournal(QString filePath) : m_filePath(std::move(filePath)) {}

QString UploadJournal::defaultPath()
{
    // Only an absolute path counts, as the XDG base directory rules say.
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset variable gives an empty string, which is not absolute, so it takes the default as
    // well.
    if (!QDir::isAbsolutePath(stateHome))
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
    return stateHome + QStringLiteral("/corvex/upload-job.json");
}

std::optional<UploadJobRecord> UploadJournal::load() const
{
    QFile file(m_filePath);
    // A file that cannot be opened counts as no unfinished job: nothing is logged, and nothing is
    // deleted.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reads at most 1 MiB, which bounds the memory a wrong or damaged file can take up.
    std::optional<UploadJobRecord> record = decode(file.read(1024 * 1024));
    if (!record) {
        qCWarning(lcJournal) << "the unfinished upload's record cannot be read; it is dropped";
        remove();
    }
    return record;
}

bool UploadJournal::save(const UploadJobRecord& record) const
{
    if (!ensurePrivateFolder(QFileInfo(m_filePath).path())) {
        qCWarning(lcJournal) << "the unfinished upload's folder cannot be made:" << qt_error_string(errno);
        return false;
    }
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcJournal) << "the unfinished upload's record cannot be written:" << file.errorString();
        return false;
    }
    // Set while the temporary file is still empty, so that the record's content is at no time in a
    // file with wider permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = encode(record);
    // Checked here: commit() does not see a failure of the flush it does on closing (a full disk).
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        qCWarning(lcJournal) << "the unfinished upload's record cannot be written:" << file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        qCWarning(lcJournal) << "the unfinished upload's record cannot be written:" << file.errorString();
        return false;
    }
    return true;
}

void UploadJournal::remove() const
{
    // The result is ignored, so removing a record that is not there does no harm.
    QFile::remove(m_filePath);
}

QByteArray UploadJournal::encode(const UploadJobRecord& record)
{
    QJsonArray urls;
    for (const QUrl& url : record.urls)
        urls.append(encodeURL(url));
    QJsonArray items;
    for (const PreparedUploadItem& item : record.items)
        items.append(encodeItem(item));
    QJsonArray confirmed;
    // The key is the item's position in the items array, so both arrays have to come from the same
    // record.
    for (auto result = record.confirmed.cbegin(); result != record.confirmed.cend(); ++result)
        confirmed.append(encodeResult(result.key(), result.value()));
    const QJsonObject root{
        {"format", formatName},
        {"version", formatVersion},
        {"account", record.account},
        {"urls", urls},
        {"items", items},
        {"session_id", record.sessionId},
        {"confirmed", confirmed},
        {"unanswered_assemble", encodeAssemble(record.unansweredAssemble)},
        {"unanswered_creation", encodeCreation(record.unansweredCreation)},
        {"title", record.title},
        {"retention_days", record.retentionDays},
        {"send_email_receipt", record.sendEmailReceipt},
        {"paused", record.paused},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<UploadJobRecord> UploadJournal::decode(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    // Broken JSON gives a null document and thus an empty object, whose missing format name fails
    // the next check. That is why the parse error is not looked at.
    const QJsonObject root = document.object();
    if (root[u"format"].toString() != formatName || root[u"version"].toInteger() != formatVersion)
        return std::nullopt;

    // Missing text reads as empty and missing flags as false. The fields a job cannot do without
    // are checked at the end.
    UploadJobRecord record{
        .account = root[u"account"].toString(),
        .sessionId = root[u"session_id"].toString(),
        .title = root[u"title"].toString(),
        .retentionDays = root[u"retention_days"].toInteger(),
        .sendEmailReceipt = root[u"send_email_receipt"].toBool(),
        .paused = root[u"paused"].toBool(),
    };
    for (const QJsonValue& url : root[u"urls"].toArray()) {
        record.urls.append(decodeURL(url));
        if (record.urls.last().isEmpty())
            return std::nullopt;
    }
    // Items come before the confirmed results and the pending assemble request, whose indexes are
    // checked against the number of items read here.
    for (const QJsonValue& value : root[u"items"].toArray()) {
        std::optional<PreparedUploadItem> item = decodeItem(value.toObject());
        if (!item)
            return std::nullopt;
        record.items.append(*item);
    }
    for (const QJsonValue& value : root[u"confirmed"].toArray()) {
        const QJsonObject object = value.toObject();
        const qint64 index = object[u"item"].toInteger(-1);
        // With 3 items, indexes 0 to 2 pass and 3 is refused. A missing index reads as -1, and
        // with no items every confirmed entry is refused.
        if (index < 0 || index >= record.items.size())
            return std::nullopt;
        // An exception from fromJson() refuses the record like any other bad field, so load()
        // still gets to drop the file.
        try {
            record.confirmed.insert(index, UploadedFileResult::fromJson(object));
        } catch (...) {
            return std::nullopt;
        }
    }
    // Null or a missing key means that nothing is pending. An object with a bad field refuses the
    // record instead of being skipped, since skipping it would forget a request the service may
    // have carried out.
    if (const QJsonValue value = root[u"unanswered_assemble"]; value.isObject()) {
        const AssembleRequest request{.item = value[u"item"].toInteger(-1),
                                      .fileId = value[u"file_id"].toString(),
                                      .fingerprint = value[u"fingerprint"].toString()};
        if (request.item < 0 || request.item >= record.items.size() || request.fileId.isEmpty() ||
            request.fingerprint.isEmpty())
            return std::nullopt;
        record.unansweredAssemble = request;
    }
    if (const QJsonValue value = root[u"unanswered_creation"]; value.isObject()) {
        record.unansweredCreation = decodeCreation(value.toObject());
        if (!record.unansweredCreation)
            return std::nullopt;
    }
    // No items yet: the app ended while they were prepared, and they are prepared again.
    if (record.account.isEmpty() || record.sessionId.isEmpty() || record.urls.isEmpty() ||
        record.retentionDays < 1)
        return std::nullopt;
    return record;
}

} // namespace corvex
