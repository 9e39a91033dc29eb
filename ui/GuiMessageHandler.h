#pragma once

namespace ui {

// Shows every operator message as a message box: modal on the GUI thread; from a worker the
// box is put up by the GUI thread and the worker waits for OK; a notice is a box that stays
// up without holding anyone. Needs a QApplication.
void InstallGuiMessageHandler();

}  // namespace ui
