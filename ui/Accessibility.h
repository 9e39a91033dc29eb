#pragma once

namespace ui {

// Names every top-level window by its title for assistive technology, minimised too: Qt
// names a minimised window by its icon text, which nobody sets, so a screen reader heard
// nothing. A window whose program set an accessible name of its own keeps it. Once per
// process; later calls do nothing.
void InstallAccessibility();

}  // namespace ui
