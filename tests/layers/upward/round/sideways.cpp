// A round file that reaches sideways into the backend.
#include "platform/sim/sim_backend.h"
