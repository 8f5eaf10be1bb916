// kalons: the game without sound, in a window.
#include "assembly/run_real.h"

int main(int argc, char** argv) {
    return kalo::RunRealProgram(argc, argv, kalo::MakeSilentSound(),
                                kalo::RealOptions{.audio = false, .program = "kalons"});
}
