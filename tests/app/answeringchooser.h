#pragma once

#include "app/filechooser.h"

#include <QList>
#include <QUrl>

#include <utility>

namespace corvex::test {

// Stands in for the desktop's file chooser, and answers when the test says so.
class AnsweringChooser : public FileChooser
{
public:
    QList<Kind> asked;

    void choose(Kind kind, Completion done) override
    {
        asked.append(kind);
        m_pending = std::move(done);
    }
    bool isOpen() const { return bool(m_pending); }
    void answer(const QList<QUrl>& chosen) { std::exchange(m_pending, {})(chosen); }

private:
    Completion m_pending;
};

} // namespace corvex::test
