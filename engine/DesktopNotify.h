// Shows a notification through the desktop's notification service (D-Bus
// org.freedesktop.Notifications on the session bus), when one is there.
#pragma once

#include <string>

namespace engine::DesktopNotify {

// Whether a session bus with a notification service can be reached. Never starts a bus.
bool Available();
// Sends the notification; false when there is no service or the bus refused it.
bool Show(const std::string& appName, const std::string& title, const std::string& body);

}  // namespace engine::DesktopNotify
