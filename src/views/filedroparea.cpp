/*
 * Enter, move and drop events all run through one acceptance check, so the answer given while
 * hovering and the one given on release follow the same rule. The hover flag mirrors the latest
 * answer and is cleared when the drag leaves or drops.
 */
#include "filedroparea.h"

#include "dropurls.h"

#include <QMimeData>

namespace corvex {

FileDropArea::FileDropArea(QQuickItem* parent) : QQuickItem(parent)
{
    setFlag(ItemAcceptsDrops);
}

QList<QUrl> FileDropArea::acceptFiles(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData() ? extractFileURLs(*event->mimeData()) : QList<QUrl>();
    // A source that offers only a move or a link is refused even when it carries files, since a
    // drop here may only copy.
    if (urls.isEmpty() || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return {};
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return urls;
}

void FileDropArea::dragEnterEvent(QDragEnterEvent* event)
{
    setContainsDrag(!acceptFiles(event).isEmpty());
}

void FileDropArea::dragMoveEvent(QDragMoveEvent* event)
{
    setContainsDrag(!acceptFiles(event).isEmpty());
}

void FileDropArea::dragLeaveEvent(QDragLeaveEvent*)
{
    setContainsDrag(false);
}

void FileDropArea::dropEvent(QDropEvent* event)
{
    setContainsDrag(false);
    const QList<QUrl> urls = acceptFiles(event);
    if (urls.isEmpty())
        return;
    // Queued on this item: a drop on an item destroyed meanwhile hands over nothing.
    QMetaObject::invokeMethod(
        this, [this, urls] { emit filesDropped(urls); }, Qt::QueuedConnection);
}

void FileDropArea::setContainsDrag(bool contains)
{
    if (m_containsDrag == contains)
        return;
    m_containsDrag = contains;
    emit containsDragChanged();
}

} // namespace corvex
