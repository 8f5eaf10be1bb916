// Compiled as a file of the flow: a backend is out of its reach.
#include "platform/sim/sim_backend.h"
