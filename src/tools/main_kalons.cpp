// kalons: the game without sound, in a window, run from its data folder.
#include "tools/run_real.h"

int main() { return kalo::RunOnRealMachine(kalo::MakeSilentSound(), kalo::RealOptions{false}); }
