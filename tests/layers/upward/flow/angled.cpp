// A flow file that reaches the devices behind the ports with an angled include.
#include <platform/devices/vga_dac.h>
