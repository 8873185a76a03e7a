/*
 * Builds the tray menu from a set of callbacks, one for each item.
 */
#include "statusmenu.h"

#include "models/l10n.h"

#include <QAction>
#include <QKeySequence>

namespace corvex {

std::unique_ptr<QMenu> makeStatusMenu(const StatusMenuActions& actions)
{
    auto menu = std::make_unique<QMenu>();
    const auto add = [&menu](const char* key, const std::function<void()>& action) {
        QAction* item = menu->addAction(L10n::tr(key));
        // The untranslated key stays as the object name, so an item can be found in any language.
        item->setObjectName(QString::fromLatin1(key));
        // The callback is captured by copy because `actions` may be gone when the item is
        // triggered.
        QObject::connect(item, &QAction::triggered, menu.get(), [action] { action(); });
        return item;
    };
    add("menu_open_popover", actions.openPopover);
    add("menu_upload_files", actions.uploadFiles);
    add("menu_upload_folder", actions.uploadFolder);
    add("menu_open_web", actions.openWeb);
    menu->addSeparator();
    add("menu_quit", actions.quit)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    return menu;
}

} // namespace corvex
