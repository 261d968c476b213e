// Work handed to the main thread from other threads: a worker posts a function, and the engine
// runs it at the start of the next frame, after input, in the order posted. This is how answers
// that arrive on a worker (a web request, a file written in the background) reach game code,
// which runs on the main thread only.
#pragma once

#include <functional>

namespace engine::MainThread {

// Safe from any thread.
void Post(std::function<void()> work);
// Runs everything posted so far (called by the engine once a frame; tests may call it too).
// An exception from one piece of work is logged and the rest still run.
void RunPending();
// Forgets what was posted and not yet run (a new engine starts with nothing pending).
void Clear();

}  // namespace engine::MainThread
