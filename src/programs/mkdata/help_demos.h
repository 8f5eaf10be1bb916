// The help screen's four scripted demonstrations, played out to see where they draw.
#pragma once

#include <array>
#include <vector>

namespace kalo {

struct DemoPixel {
    int x, y, colour;
};

struct DemoArea {
    int x1, y1, x2, y2; // the rectangle wiped at each restart
};

// The help screen's demonstration areas, 1 to 4.
const std::array<DemoArea, 4>& HelpDemoAreas();

// Every pixel demonstration n (0-3) draws in one cycle, in order, after `steps` steps at
// most (a cycle stops by itself).
std::vector<DemoPixel> PlayHelpDemo(int n, int steps = 1000);

} // namespace kalo
