// Compiled as a file of gfx: the round above it is out of its reach.
#include "round/game.h"
