// The game's lists of sprites, sounds and screens.
#include "programs/mkdata/catalogue.h"

namespace kalo {

// Builds four fixed name tables, each held in a function-local static that is filled on the first
// call and then handed out by const reference. Callers share one copy and must not change it. The
// functions do not use each other, so they can be called in any order.
const std::vector<std::string>& SpriteLoadOrder() {
    static const std::vector<std::string> order = [] {
        std::vector<std::string> names;
        for (int d = 0; d <= 9; ++d) names.push_back(std::string("n").append(std::to_string(d)));
        for (int d = 1; d <= 9; ++d) names.push_back(std::to_string(d));
        // Zero follows 9 here, unlike the "n" digits above, which run from n0 to n9.
        names.push_back("0");
        names.push_back("#");
        for (const char* pair :
             {"p1", "p12", "p2", "go", "v", "fin", "pl1", "pl2", "togo", "pup1", "pup2", "pup3", "pup4"}) {
            names.push_back(pair);
            // The mask comes straight after its image: "p1", "p1mask", "p12", "p12mask". The
            // conversion to std::string is needed because two C strings cannot be added.
            names.push_back(std::string(pair) + "mask");
        }
        for (const char* info : {"pup1nfo", "pup2nfo", "pup3nfo", "pup4nfo", "ouchnfo"}) names.push_back(info);
        for (const char* pair : {"pak", "pak2", "draw", "nhs", "prac", "pau", "pres", "pqui"}) {
            names.push_back(pair);
            names.push_back(std::string(pair) + "mask");
        }
        for (int m = 1; m <= 5; ++m) names.push_back("menu" + std::to_string(m));
        names.push_back("sla");
        names.push_back("slb");
        // The letter changes fastest: 01a, 01b, 01c, 01d, then 02a, up to 05d, 20 names in all.
        for (int level = 1; level <= 5; ++level)
            for (char quarter : {'a', 'b', 'c', 'd'})
                names.push_back(std::string("0").append(std::to_string(level)) + quarter);
        names.push_back("inv");
        names.push_back("invmask");
        return names;
    }();
    return order;
}

// None of these names is in SpriteLoadOrder, and only "cpu" has a mask beside it.
const std::vector<std::string>& SeatMarkSprites() {
    static const std::vector<std::string> names{"cpu", "cpumask", "p2person", "p2easy", "p2normal", "p2hard"};
    return names;
}

const std::vector<SoundCue>& SoundCues() {
    static const std::vector<SoundCue> cues = [] {
        std::vector<SoundCue> list;
        for (const char* name :
             {"bclick", "select", "escback", "gb", "go", "pu01", "pu02",   "pu03",  "pu04",  "50secs",  "10secs",
              "5",      "4",      "3",       "2",  "1",  "dead", "timeup", "newhs", "match", "cashreg", "intro2"})
            list.push_back({std::string(name) + ".wav", 22050});
        // Added outside the loop because its number differs from the 22050 given to the others.
        list.push_back({"intro1.wav", 11025});
        return list;
    }();
    return cues;
}

const std::vector<std::string>& ScreenBitmaps() {
    static const std::vector<std::string> names{"title.bmp",  "levels.bmp", "help.bmp", "controls.bmp",
                                                "timeup.bmp", "p1win.bmp",  "p2win.bmp"};
    return names;
}

} // namespace kalo
