// kalo: the game with sound, in a window.
#include "sound/card_sound.h"
#include "tools/run_real.h"

int main(int argc, char** argv) { return kalo::RunRealProgram(argc, argv, kalo::MakeCardSound(), kalo::RealOptions{}); }
