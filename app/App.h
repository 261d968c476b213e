// The desktop application: command line, start-up wiring and the main loop.
#pragma once

namespace boundle {
int RunApp(int argc, char** argv);
}
