// Compiled as a file of the round: the machine's backend side is out of its reach.
#include "platform/backend/machine_access.h"
