#include "ui/PlayWindow.h"

void PlayWindow::Restart() {}
