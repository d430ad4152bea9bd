#pragma once

class QQmlEngine;

namespace WindowContext {

// Gives the window's QML what it reads before main.qml is loaded: the managers as the
// context properties download_mgr, dcp_mgr, settings_mgr, speed_schedule,
// ready_times, drive_space and desktop_session (the start with the desktop session), and
// the cover store behind "image://cover/".
void expose(QQmlEngine &engine);

}
