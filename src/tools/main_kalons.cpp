// kalons: the game without sound, in a window.
#include "tools/run_real.h"

int main(int argc, char** argv) {
    return kalo::RunOnRealMachine(kalo::MakeSilentSound(), kalo::RealOptions{false},
                                  {argv, static_cast<std::size_t>(argc)});
}
