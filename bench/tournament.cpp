// The computer's strengths against each other: rounds on the simulated machine, the whole
// game played through its keys, over the five levels and many start times (which also seed
// the pickups), each pair's sides swapped every other round; wins, losses and draws per
// side, and how long each player thought per step.
//
//   tournament --data DIR [--rounds N] [--jobs N] [--pairs hard-normal,normal-easy,hard-wall]
//              [--timing-rounds N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assembly/sim_session.h"
#include "computer/brain.h"
#include "platform/process_end.h"

namespace {

using kalo::computer::Style;
using Clock = std::chrono::steady_clock;

// A player's style with the word it was chosen by in --pairs, which the result table prints again.
struct Side {
    std::string name;
    Style style;
};

// The keys are the words --pairs accepts. StyleName searches the same table the other way round,
// so a style listed under two names would print as the alphabetically first.
const std::map<std::string, Style> kStyles{
    {"easy", Style::Easy}, {"normal", Style::Normal}, {"hard", Style::Hard}, {"wall", Style::WallFollower}};

std::string StyleName(Style style) {
    for (const auto& [name, s] : kStyles)
        if (s == style) return name;
    return "?";
}

// PlayRound fills this in by seat, player 1 or 2; the workers in main then turn the result round
// so that 1 means side A.
struct Outcome {
    // 1 or 2: that player won; 3 a draw; 0 the round did not end.
    int result = 0;
    // Stays 0 when the round did not end, since it is set together with the result.
    int steps = 0;
};

// One entry for each measured think, in nanoseconds; Quantile turns them into microseconds.
struct Timing {
    std::vector<int64_t> nanos;
};

// From the title: the intro cut short, the match, the level chosen; the computers then start
// the round themselves.
std::string ScriptFor(int level) {
    std::string script = "wait 2.5\nkey Enter\nwait 0.5\nkey Enter\nwait 1.5\n";
    // Level 1 is reached without a key press, so level 3 takes two.
    for (int i = 1; i < level; ++i) script += "key Right\nwait 0.2\n";
    // The long wait keeps the script running while the round is played. PlayRound cuts this last
    // line off by its length for a watched round, so the text must stay the same in both places.
    script += "key Enter\nwait 400\n";
    return script;
}

// Plays one round from the title screen and returns its result by seat. The timing map is written
// without a lock, so only calls made one at a time may pass it; the parallel workers pass nullptr.
Outcome PlayRound(const std::string& data, int level, int64_t startOfDay, Style first, Style second,
                  std::map<Style, Timing>* timing, const std::string& shots = "") {
    kalo::SimOptions options;
    options.dataDir = data;
    options.outDir = shots.empty() ? "/nonexistent-tournament-output" : shots;
    options.noSound = true;
    options.startOfDayMicros = startOfDay;
    // Lies beyond the last result check below, which comes just before 400 s.
    options.maxSeconds = 410;
    // Both seats go to the computer. The strength named here does not count, because the brains
    // function below ignores the seat and picks by player number alone.
    options.computers[1] = kalo::platform::Seat::Normal;
    options.computers[2] = kalo::platform::Seat::Normal;
    options.brains = [first, second](int player, kalo::platform::Seat) {
        return kalo::computer::MakeBrain(player == 1 ? first : second);
    };
    kalo::SimSession session(options);
    if (timing) {
        // Times are filed by style, not by player, so a style keeps one list across rounds even
        // when it changes seats.
        session.Computer().Measure(
            [] {
                return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
            },
            [timing, first, second](int player, int, int64_t nanos) {
                (*timing)[player == 1 ? first : second].nanos.push_back(nanos);
            });
    }
    std::string script = ScriptFor(level);
    // Watching a round: a picture every half second of it.
    if (!shots.empty()) {
        // The closing wait gives way to 400 half-second waits, 200 s in all, each followed by a
        // picture. Numbering from 1000 to 1399 keeps the names equally long, so they sort in the
        // order taken.
        script = ScriptFor(level).substr(0, ScriptFor(level).size() - std::string("wait 400\n").size());
        for (int k = 0; k < 400; ++k) script += "wait 0.5\nshot s" + std::to_string(1000 + k) + "\n";
    }
    session.LoadScript(script);
    Outcome outcome;
    kalo::Game& game = session.GameObject();
    // Once a round has a result (or its time ran out), the tournament has what it came for.
    for (int64_t t = 6'000'000; t < 400'000'000; t += 50'000) {
        // Looks at the round every 50 ms of the session's time, from 6 s on. The callbacks refer
        // to outcome and game, so both must outlive Run.
        session.Backend().At(t, [&](kalo::platform::Machine&) {
            if (game.round.roundResult != 0) {
                outcome.result = game.round.roundResult;
                // Counts 20 steps to a second, with elapsed starting at 1: elapsed 31 and
                // stepInSecond 5 give 30 * 20 + 5 = 605.
                outcome.steps = (game.round.elapsed - 1) * 20 + game.round.stepInSecond;
                // Nothing after the throw runs here, so the outcome is filled in first. PlayRound
                // relies on Run returning afterwards, as main catches nothing.
                throw kalo::platform::ProcessEnd{0, kalo::platform::ProcessEnd::Reason::ScriptDone};
            }
        });
    }
    session.Run();
    return outcome;
}

// The sums for one pair, seen from side A. Draws and unfinished rounds are counted apart so that
// neither weighs on A's share.
struct Tally {
    int rounds = 0;
    int winsA = 0, winsB = 0, draws = 0, unfinished = 0;
    int64_t steps = 0;
};

// The same number gives the same start time, which lets --watch take up a round by its number.
// Round 1 starts 37 s and 7919 microseconds after 8:00.
int64_t StartOfRound(int i) {
    // Spread over the day, off the tick's grid, so the pickups and the ticks' phase vary.
    return (8LL * 3600 + 37LL * i) * 1'000'000 + (i * 7919LL) % 1'000'000;
}

std::string Percent(int part, int whole) {
    // A pair without a decided round shows a dash instead of dividing by zero.
    if (whole == 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f %%", 100.0 * part / whole);
    return text;
}

// Takes the list by value, so sorting leaves the caller's order alone. The result is in
// microseconds, and 0 for an empty list.
double Quantile(std::vector<int64_t> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Rounds to the nearest rank: with 10 values, q = 0.5 gives 0.5 * 9 + 0.5 = 5, the sixth
    // smallest. For q = 1 the 9.5 is cut to 9, the largest.
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
    return static_cast<double>(v[i]) / 1000.0;
}

} // namespace

int main(int argc, char** argv) {
    std::string data, pairsText = "hard-normal,normal-easy,hard-wall";
    int rounds = 500, jobs = 4, timingRounds = 40, watch = -1;
    bool listRounds = false;
    std::string shots;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Each option takes a value, --list included, so a last word standing alone is refused
        // whatever it is.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) {
            std::fprintf(stderr, "tournament: %s needs a value\n", arg.c_str());
            return 2;
        }
        ++i;
        if (arg == "--data") {
            data = v;
        } else if (arg == "--rounds") {
            rounds = std::atoi(v);
        } else if (arg == "--jobs") {
            // With no worker at all, no round would be played and each would count as unfinished.
            jobs = std::max(1, std::atoi(v));
        } else if (arg == "--pairs") {
            pairsText = v;
        } else if (arg == "--list") {
            listRounds = std::atoi(v) != 0;
        } else if (arg == "--watch") {
            watch = std::atoi(v);
        } else if (arg == "--shots") {
            shots = v;
        } else if (arg == "--timing-rounds") {
            timingRounds = std::atoi(v);
        } else {
            std::fprintf(
                stderr, "usage: tournament --data DIR [--rounds N] [--jobs N] [--pairs A-B,...] [--timing-rounds N]\n");
            return 2;
        }
    }
    // Also catches a --rounds that is not a number, which atoi turns into 0.
    if (data.empty() || rounds <= 0) {
        std::fprintf(stderr, "tournament: --data DIR and a positive --rounds are needed\n");
        return 2;
    }
    std::vector<std::pair<Side, Side>> pairs;
    std::stringstream list(pairsText);
    for (std::string pair; std::getline(list, pair, ',');) {
        const std::size_t dash = pair.find('-');
        const auto a = kStyles.find(pair.substr(0, dash)), b = kStyles.find(pair.substr(dash + 1));
        // The dash needs its own test: without one, dash + 1 wraps round to 0 and both lookups see
        // the whole word, so "hard" alone would pass as a pair.
        if (dash == std::string::npos || a == kStyles.end() || b == kStyles.end()) {
            std::fprintf(stderr, "tournament: a pair is two of easy, normal, hard, wall: %s\n", pair.c_str());
            return 2;
        }
        pairs.push_back({{a->first, a->second}, {b->first, b->second}});
    }

    if (watch >= 0 && !shots.empty()) {
        // One round of the first pair, pictured.
        const auto& [a, b] = pairs.front();
        // Level, sides and start time follow the same formulas as in the workers, so --watch 7
        // shows round 7 of the first pair: level 3, with B as player 1.
        const bool swapped = (watch / 5) % 2 == 1;
        const Outcome o = swapped
                              ? PlayRound(data, watch % 5 + 1, StartOfRound(watch), b.style, a.style, nullptr, shots)
                              : PlayRound(data, watch % 5 + 1, StartOfRound(watch), a.style, b.style, nullptr, shots);
        // The result is printed by seat here, not from A's side, which is why the line names
        // player 1.
        std::printf("round %d: level %d, player 1 %s, result %d after %d steps\n", watch, watch % 5 + 1,
                    (swapped ? b : a).name.c_str(), o.result, o.steps);
        return 0;
    }
    std::printf("| pair (A against B) | rounds | A won | B won | draws | A's share of the decided | goal | met |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const auto& [a, b] : pairs) {
        // Sized before the threads start, so each worker writes to slots of its own and needs no
        // lock.
        std::vector<Outcome> outcomes(static_cast<std::size_t>(rounds));
        std::atomic<int> next{0};
        std::vector<std::thread> workers;
        for (int j = 0; j < jobs; ++j)
            workers.emplace_back([&] {
                // The shared counter hands each round to one worker; a worker stops once its
                // number reaches rounds.
                for (int i = next++; i < rounds; i = next++) {
                    // Levels repeat every 5 rounds and sides every 10, so a multiple of 10
                    // balances both: 500 rounds give 50 per level and side.
                    const int level = i % 5 + 1;
                    // Sides swap every other round, so each level is played both ways round.
                    const bool swapped = (i / 5) % 2 == 1;
                    const Outcome o = swapped ? PlayRound(data, level, StartOfRound(i), b.style, a.style, nullptr)
                                              : PlayRound(data, level, StartOfRound(i), a.style, b.style, nullptr);
                    Outcome mine = o;
                    // Said from A's side: 1 A won, 2 B won.
                    if (swapped && (o.result == 1 || o.result == 2)) mine.result = 3 - o.result;
                    outcomes[static_cast<std::size_t>(i)] = mine;
                }
            });
        // The workers use this loop's variables by reference, and the outcomes are complete only
        // once all have joined.
        for (auto& w : workers) w.join();
        Tally t;
        if (listRounds)
            for (std::size_t i = 0; i < outcomes.size(); ++i)
                std::printf("  round %zu: level %zu, %s player 1: %s after %d steps\n", i, i % 5 + 1,
                            (i / 5) % 2 == 1 ? b.name.c_str() : a.name.c_str(),
                            outcomes[i].result == 1   ? "A won"
                            : outcomes[i].result == 2 ? "B won"
                            : outcomes[i].result == 3 ? "draw"
                                                      : "unfinished",
                            outcomes[i].steps);
        for (const Outcome& o : outcomes) {
            ++t.rounds;
            t.steps += o.steps;
            if (o.result == 1) ++t.winsA;
            if (o.result == 2) ++t.winsB;
            if (o.result == 3) ++t.draws;
            if (o.result == 0) ++t.unfinished;
        }
        const int decided = t.winsA + t.winsB;
        const double goal = b.style == Style::WallFollower ? 0.95 : 0.75;
        // Draws do not count against A: 30 wins, 10 losses and 60 draws meet a goal of 0.75, as 30
        // >= 0.75 * 40.
        const bool met = decided > 0 && t.winsA >= goal * decided;
        std::printf("| %s against %s | %d | %d | %d | %d | %s | %.0f %% | %s |\n", a.name.c_str(), b.name.c_str(),
                    t.rounds, t.winsA, t.winsB, t.draws, Percent(t.winsA, decided).c_str(), goal * 100,
                    met ? "yes" : "NO");
        if (t.unfinished > 0) std::printf("  (%d rounds did not end)\n", t.unfinished);
        // Shows each pair's row as soon as it is done, even when the output goes to a file or
        // pipe.
        std::fflush(stdout);
    }

    // Thinking time, one round at a time so that nothing else runs beside it.
    if (timingRounds > 0) {
        std::map<Style, Timing> timing;
        for (int i = 0; i < timingRounds; ++i) {
            const int level = i % 5 + 1;
            // Hard and normal change seats each round, so that neither is timed from one seat
            // only.
            const Style first = i % 2 == 0 ? Style::Hard : Style::Normal;
            const Style second = i % 2 == 0 ? Style::Normal : Style::Hard;
            // The large offsets give start times apart from those of the rounds above while
            // --rounds stays below 100000. Two rounds are played per turn, so all four styles are
            // timed.
            PlayRound(data, level, StartOfRound(100000 + i), first, second, &timing);
            PlayRound(data, level, StartOfRound(200000 + i), Style::Easy, Style::WallFollower, &timing);
        }
        std::printf(
            "\n| player | steps timed | median | 99th percentile | 99.9th percentile | worst | goal (hard) | met |\n");
        std::printf("|---|---|---|---|---|---|---|---|\n");
        for (const auto& [style, t] : timing) {
            // The worst is the largest single value, so one slow step is enough to miss the hard
            // player's goal.
            const double median = Quantile(t.nanos, 0.5), p99 = Quantile(t.nanos, 0.99),
                         p999 = Quantile(t.nanos, 0.999), worst = Quantile(t.nanos, 1);
            const bool hard = style == Style::Hard;
            std::printf("| %s | %zu | %.1f us | %.1f us | %.1f us | %.1f us | %s | %s |\n", StyleName(style).c_str(),
                        t.nanos.size(), median, p99, p999, worst,
                        hard ? "median <= 200 us, worst <= 3000 us" : "(reported)",
                        hard ? (median <= 200 && worst <= 3000 ? "yes" : "NO") : "");
        }
    }
    return 0;
}
