#pragma once

#include <QList>
#include <QUrl>

#include <functional>

namespace corvex {

// The desktop's file chooser, behind a seam the tests answer for. Linux choosers cannot mix files and
// folders, so the chooser asks for one kind.
class FileChooser
{
public:
    enum class Kind
    {
        files, // several files
        folder // one folder
    };
    // The chosen items in the chooser's order; empty when the user cancelled.
    using Completion = std::function<void(const QList<QUrl>& chosen)>;

    virtual ~FileChooser() = default;

    // Shows the chooser and returns at once; `done` runs in a later turn of the event loop.
    virtual void choose(Kind kind, Completion done) = 0;
};

// QFileDialog, which is the desktop's own chooser through xdg-desktop-portal where the portal's platform
// theme is in use, shown as a free-standing window without a modal loop.
class DesktopFileChooser final : public FileChooser
{
public:
    void choose(Kind kind, Completion done) override;
};

} // namespace corvex
