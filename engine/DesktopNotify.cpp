/*
 * Sends desktop notifications over one D-Bus connection that is opened on first use and then kept.
 * Show first goes through Available, which asks the bus whether the notification name has an
 * owner, and only then builds and sends a Notify call. With no bus, no owner or a failed append,
 * the result is false and nothing is sent.
 */
#include "engine/DesktopNotify.h"

#include <dbus/dbus.h>

#include <cstdlib>

#include "engine/Log.h"

namespace engine::DesktopNotify {

namespace {
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// The session bus, or nullptr. Only an address in the environment is used: without one we never
// ask the bus library to start a bus of its own.
DBusConnection* Bus() {
  // Runs once: a failed first attempt is kept as nullptr too, so later calls do not try again.
  static DBusConnection* bus = [] () -> DBusConnection* {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return nullptr;
    DBusError err;
    dbus_error_init(&err);
    DBusConnection* c = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
    if (dbus_error_is_set(&err)) {
      Log::Debug("No session bus for desktop notifications: {}", err.message ? err.message : "");
      dbus_error_free(&err);
      return nullptr;
    }
    // By default libdbus ends the process when such a bus connection drops; the game must outlive
    // its bus.
    if (c) dbus_connection_set_exit_on_disconnect(c, false);
    return c;
  }();
  return bus;
}
}  // namespace

bool Available() {
  DBusConnection* c = Bus();
  if (!c) return false;
  DBusError err;
  dbus_error_init(&err);
  const bool owned = dbus_bus_name_has_owner(c, kService, &err);
  // On an error the call has returned false, so only the error's memory is left to release.
  if (dbus_error_is_set(&err)) dbus_error_free(&err);
  return owned;
}

bool Show(const std::string& appName, const std::string& title, const std::string& body) {
  if (!Available()) return false;
  DBusConnection* c = Bus();
  DBusMessage* m = dbus_message_new_method_call(kService, kPath, kService, "Notify");
  if (!m) return false;
  const char* app = appName.c_str();
  const char* icon = "";
  const char* summary = title.c_str();
  const char* text = body.c_str();
  dbus_uint32_t replaces = 0;
  dbus_int32_t timeout = -1;
  DBusMessageIter args, actions, hints;
  dbus_message_iter_init_append(m, &args);
  bool ok = dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app) &&
            dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces) &&
            dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon) &&
            dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary) &&
            dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &text);
  // Notify's signature requires both arrays, so they are appended even though they are empty.
  ok = ok && dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions) &&
       dbus_message_iter_close_container(&args, &actions);
  ok = ok && dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints) &&
       dbus_message_iter_close_container(&args, &hints);
  ok = ok && dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &timeout);
  // No reply is awaited: the game never waits on the desktop.
  ok = ok && dbus_connection_send(c, m, nullptr);
  // Sending only queues the message; the flush writes it out now, as no main loop here would.
  if (ok) dbus_connection_flush(c);
  dbus_message_unref(m);
  return ok;
}

}  // namespace engine::DesktopNotify
