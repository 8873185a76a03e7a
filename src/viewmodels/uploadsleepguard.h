#pragma once

#include "platform/logindsleep.h"

#include <QObject>

namespace corvex {

class Settings;
class Uploads;

// Keeps the system's sleep and the upload apart. While an upload runs it holds a delay lock; when the
// system is about to sleep, the upload pauses and the lock goes, so the sleep proceeds; after the wake the
// upload goes on by itself (waiting for the network first if it is not back yet). With "Keep the computer
// awake while uploading" on, a block lock is held too while the upload sends: not while it is paused or
// waits for the network.
class UploadSleepGuard : public QObject
{
    Q_OBJECT
public:
    UploadSleepGuard(Uploads& uploads, const Settings& settings, QObject* parent = nullptr);

private:
    void update();
    void onSleepComing();
    void onWokeUp();

    Uploads& m_uploads;
    const Settings& m_settings;
    LogindSleep m_sleep;
    bool m_asleep = false;
};

} // namespace corvex
