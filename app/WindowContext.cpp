/*
 * Sets up the root context of a QML engine. It registers the program's singletons, a drive-space
 * object and the version text as context properties. It adds a cover image provider, which the
 * engine takes ownership of, and publishes that provider's store. Last, it installs the plain-text
 * boxes.
 */
#include "app/WindowContext.h"

#include "app/AutostartEntry.h"
#include "app/CoverImageProvider.h"
#include "app/PlainTextBoxes.h"
#include "base/AppVersion.h"
#include "catalogue/DCPManager.h"
#include "catalogue/Setting.h"
#include "download/DownloadManager.h"
#include "download/DriveSpace.h"
#include "download/ReadyTimes.h"
#include "download/SpeedScheduler.h"

#include <QQmlContext>
#include <QQmlEngine>

namespace WindowContext {

void expose(QQmlEngine &engine)
{
    engine.rootContext()->setContextProperty("download_mgr", DownloadManager::instance());
    engine.rootContext()->setContextProperty("dcp_mgr", DCPManager::instance());
    engine.rootContext()->setContextProperty("settings_mgr", Setting::instance());
    engine.rootContext()->setContextProperty("speed_schedule", SpeedScheduler::instance());
    engine.rootContext()->setContextProperty("ready_times", ReadyTimes::instance());
    // This is a static, built on the first call and kept until the program exits, so the
    // drive_space context property never points at a destroyed object, and every call hands out
    // the same one.
    static DriveSpace driveSpace;
    engine.rootContext()->setContextProperty("drive_space", &driveSpace);
    engine.rootContext()->setContextProperty("desktop_session", AutostartEntry::instance());
    engine.rootContext()->setContextProperty("app_version", QString::fromLatin1(AppVersion::text));
    auto *covers = new CoverImageProvider;
    engine.addImageProvider("cover", covers);
    // Covers that could not be fetched are asked for again once their server answers.
    engine.rootContext()->setContextProperty("cover_store", covers->store());
    // The window's own boxes name DCPs by the titles the packages give.
    PlainTextBoxes::install();
}

}
