// Compiled as a file of the game's sound: the devices behind the ports are out of its reach.
#include "platform/devices/sound_devices.h"
