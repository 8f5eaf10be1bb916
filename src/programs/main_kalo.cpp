// kalo: the game with sound, in a window.
#include "assembly/run_real.h"
#include "sound/card_sound.h"

int main(int argc, char** argv) { return kalo::RunRealProgram(argc, argv, kalo::MakeCardSound(), kalo::RealOptions{}); }
