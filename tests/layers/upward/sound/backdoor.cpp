// A sound file that reaches for the backends' side of the devices.
#include "platform/backend/machine_access.h"
