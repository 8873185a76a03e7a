#pragma once

#include <QByteArray>
#include <QException>
#include <QString>

namespace corvex {

// Why preparation failed, with the text the user is shown. A QException, so it crosses QtConcurrent.
class FolderArchiverError : public QException
{
public:
    enum class Kind
    {
        emptyFile,
        unreadableItem,
        zipCreationFailed
    };

    static FolderArchiverError emptyFile(const QString& itemName);
    static FolderArchiverError unreadableItem(const QString& underlyingDescription);
    static FolderArchiverError zipCreationFailed(const QString& underlyingDescription);

    // "<subject>: <the system's text for errno `error`>", the underlying description of a failed call.
    static QString describe(const QString& subject, int error);

    Kind kind() const { return m_kind; }
    const QString& payload() const { return m_payload; }
    QString errorDescription() const { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

    void raise() const override { throw *this; }
    FolderArchiverError* clone() const override { return new FolderArchiverError(*this); }

private:
    FolderArchiverError(Kind kind, const QString& payload, const QString& description);

    Kind m_kind;
    QString m_payload;
    QString m_description;
    QByteArray m_what;
};

} // namespace corvex
