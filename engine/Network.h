// What the machine's network looks like from here.
#pragma once

namespace engine::Network {

// True when some network interface other than the loopback one is up.
bool HasConnection();

}  // namespace engine::Network
