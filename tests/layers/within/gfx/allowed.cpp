// A gfx file that keeps to its layers: the layer check lets it through.
#include <vector>

#include "gfx/display.h"
#include "platform/machine.h"
