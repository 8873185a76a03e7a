#pragma once

#include <QList>
#include <QQuickItem>
#include <QUrl>

namespace corvex {

// A drop target for files and folders only. A drag is accepted, with the copy action, when it carries file
// URLs (see extractFileURLs); anything else is refused, so the desktop shows it as not accepted. The
// dropped URLs are handed over in a later turn of the event loop, after the drag source has had its
// answer.
class FileDropArea : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    // True while an accepted drag hovers over the item.
    Q_PROPERTY(bool containsDrag READ containsDrag NOTIFY containsDragChanged)

public:
    explicit FileDropArea(QQuickItem* parent = nullptr);

    bool containsDrag() const { return m_containsDrag; }

signals:
    void containsDragChanged();
    void filesDropped(const QList<QUrl>& urls);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Accepts `event` as a copy when it carries files; answers those files.
    static QList<QUrl> acceptFiles(QDropEvent* event);
    void setContainsDrag(bool contains);

    bool m_containsDrag = false;
};

} // namespace corvex
