#include "uploadsleepguard.h"

#include "viewmodels/settings.h"
#include "viewmodels/uploads.h"

namespace corvex {

UploadSleepGuard::UploadSleepGuard(Uploads& uploads, const Settings& settings, QObject* parent)
    : QObject(parent), m_uploads(uploads), m_settings(settings)
{
    connect(&m_uploads, &Uploads::uploadSnapshotChanged, this, &UploadSleepGuard::update);
    connect(&m_settings, &Settings::keepAwakeWhileUploadingChanged, this, &UploadSleepGuard::update);
    connect(&m_sleep, &LogindSleep::sleepComing, this, &UploadSleepGuard::onSleepComing);
    connect(&m_sleep, &LogindSleep::wokeUp, this, &UploadSleepGuard::onWokeUp);
    update();
}

namespace {

// A paused job, or one waiting for the network, sends nothing that keeping the system awake would help.
bool sends(const UploadPhase& phase)
{
    using Kind = UploadPhase::Kind;
    return phase.isActive() && phase.kind() != Kind::Paused && phase.kind() != Kind::WaitingForNetwork;
}

} // namespace

void UploadSleepGuard::update()
{
    // The delay lock stays while the job is unfinished: a sleep still has to pause it.
    const UploadPhase phase = m_uploads.uploadSnapshot().phase;
    if (phase.isActive() && !m_asleep)
        m_sleep.hold(LogindSleep::Lock::delay);
    else
        m_sleep.release(LogindSleep::Lock::delay);
    if (sends(phase) && m_settings.keepAwakeWhileUploading())
        m_sleep.hold(LogindSleep::Lock::block);
    else
        m_sleep.release(LogindSleep::Lock::block);
}

void UploadSleepGuard::onSleepComing()
{
    m_asleep = true;
    m_uploads.holdUploadForSleep();
    update(); // lets the sleep go on
}

void UploadSleepGuard::onWokeUp()
{
    m_asleep = false;
    m_uploads.continueUploadAfterSleep();
    update();
}

} // namespace corvex
