/*
 * Walks the interface list from getifaddrs, stopping at the first match; a failed query counts as
 * no connection.
 */
#include "engine/Network.h"

#include <ifaddrs.h>
#include <net/if.h>

namespace engine::Network {

bool HasConnection() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool up = false;
  for (ifaddrs* i = list; i && !up; i = i->ifa_next)
    up = (i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK);
  ::freeifaddrs(list);
  return up;
}

}  // namespace engine::Network
