/*
 * Builds preparation errors through factories that pair a kind with its payload and the text shown
 * to the user.
 */
#include "folderarchivererror.h"

#include "models/l10n.h"

#include <system_error>

namespace corvex {

// The UTF-8 copy belongs to the exception because what() hands out a bare pointer into it.
FolderArchiverError::FolderArchiverError(Kind kind, const QString& payload, const QString& description)
    : m_kind(kind), m_payload(payload), m_description(description), m_what(description.toUtf8())
{}

FolderArchiverError FolderArchiverError::emptyFile(const QString& itemName)
{
    return FolderArchiverError(Kind::emptyFile, itemName, L10n::fmt("error_empty_file", itemName));
}

FolderArchiverError FolderArchiverError::unreadableItem(const QString& underlyingDescription)
{
    return FolderArchiverError(Kind::unreadableItem, underlyingDescription,
                               L10n::fmt("error_generic", underlyingDescription));
}

FolderArchiverError FolderArchiverError::zipCreationFailed(const QString& underlyingDescription)
{
    // The text is shown unwrapped, unlike the other two kinds, so it must already read well alone,
    // as describe() makes it.
    return FolderArchiverError(Kind::zipCreationFailed, underlyingDescription, underlyingDescription);
}

QString FolderArchiverError::describe(const QString& subject, int error)
{
    return subject + QStringLiteral(": ") + QString::fromStdString(std::generic_category().message(error));
}

} // namespace corvex
