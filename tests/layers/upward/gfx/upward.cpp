// A gfx file that reaches up into the round: the layer check refuses it.
#include "round/game.h"
