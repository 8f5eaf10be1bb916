// Compiled as a file of gfx: its own headers and the machine's are within its reach.
#include "gfx/display.h"
#include "gfx/layout.h"
#include "platform/machine.h"

int main() { return kalo::platform::kScreenWidth == 320 ? 0 : 1; }
