// kalons: the game without sound, in a window, run from its data folder.
#include "tools/run_real.h"

int main(int argc, char** argv) {
    return kalo::RunOnRealMachine(kalo::MakeSilentSound(), kalo::RealOptions{false, "kalons"},
                                  {argv, static_cast<std::size_t>(argc)});
}
