/*
 * Gives windows a fallback Restart that only logs the type's name.
 */
#include "ui/Window.h"

#include "engine/Log.h"

void Window::Restart() { engine::Log::Error(TypeName() + ".Restart: not implemented"); }
