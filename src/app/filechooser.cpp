#include "filechooser.h"

#include "models/l10n.h"

#include <QFileDialog>

namespace corvex {

namespace {

// A menu item's text as a window title: "Upload Folder…" becomes "Upload Folder".
QString withoutEllipsis(QString text)
{
    for (const QString& ellipsis : {QStringLiteral("\u2026"), QStringLiteral("...")}) {
        if (text.endsWith(ellipsis))
            text.chop(ellipsis.size());
    }
    return text.trimmed();
}

} // namespace

void DesktopFileChooser::choose(Kind kind, Completion done)
{
    auto* dialog = new QFileDialog();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setOption(QFileDialog::ReadOnly);
    if (kind == Kind::files) {
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setWindowTitle(L10n::tr("upload_files"));
    } else {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setWindowTitle(withoutEllipsis(L10n::tr("menu_upload_folder")));
    }
    dialog->setLabelText(QFileDialog::Accept, L10n::tr("upload_files"));
    dialog->setDirectory(QDir::homePath());

    // finished() comes once, for a confirmation, a cancel button or the window's close button alike.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        done(result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>());
    });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace corvex
