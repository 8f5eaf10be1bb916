// The fight between two heads that are close.
#include "computer/search.h"

#include <algorithm>
#include <array>

namespace kalo::computer {

// Chooses a move in a close fight by looking ahead over both heads' simultaneous moves.
// SearchFight runs a fresh Fight at growing depths on what remains of the budget, and puts the
// best move first for the next depth. Fight::Ply takes, for each of my moves, the worst score over
// their replies and keeps the move whose worst is highest. Positions are tried out on the one
// shared window, so each Block must be undone before the next pair of moves.
int LegalMoves(int dir, std::array<int, 4>& out) {
    int n = 0;
    // Straight on first: the move most often best, so the search cuts more.
    if (dir != kStanding) out[static_cast<std::size_t>(n++)] = dir;
    for (int d : kMoves)
        if (d != dir && (dir == kStanding || d != Opposite(dir))) out[static_cast<std::size_t>(n++)] = d;
    return n;
}

namespace {

// Beyond any score a position can get, so the first move tried always replaces it.
constexpr int kInfinity = 2 * kWin;

class Fight {
public:
    Fight(Window& window, const SearchLimits& limits, int budget) : w_(window), limits_(limits), budget_(budget) {}

    bool OutOfBudget() const { return leaves_ >= budget_; }
    int Leaves() const { return leaves_; }

    // My move from `me` (direction md) against theirs from `them`, `depth` plies to go;
    // `ply` counts the plies already made.
    int Ply(int depth, int ply, int alpha, int beta, int me, int md, int them, int td, std::span<const int> firstMoves,
            int* bestDir) {
        std::array<int, 4> mine{}, theirs{};
        int nMine = 0;
        if (!firstMoves.empty()) {
            for (int d : firstMoves) mine[static_cast<std::size_t>(nMine++)] = d;
        } else {
            nMine = LegalMoves(md, mine);
        }
        const int nTheirs = LegalMoves(td, theirs);
        int best = -kInfinity;
        for (int i = 0; i < nMine; ++i) {
            const int m = mine[static_cast<std::size_t>(i)];
            // Both moves are tested before either cell is blocked, as the heads move at the same
            // time; -1 stands for a crash.
            const int nm = w_.Open(me, m) ? Window::Step(me, m) : -1;
            int worst = kInfinity;
            // One reply that brings this move down to `best` or alpha is enough to reject it. With
            // best at 5, a reply worth 3 ends the loop.
            for (int j = 0; j < nTheirs && worst > alpha && worst > best; ++j) {
                const int t = theirs[static_cast<std::size_t>(j)];
                const int nt = w_.Open(them, t) ? Window::Step(them, t) : -1;
                int v = 0;
                if (nm < 0 && nt < 0) {
                    v = limits_.drawScore;
                } else if (nm < 0) {
                    // Adding the ply makes a later loss better than an early one: -1,000,000 at
                    // ply 0 but -999,997 at ply 3. Wins are lowered likewise, so the quickest is
                    // preferred.
                    v = -kWin + ply;
                } else if (nt < 0) {
                    v = kWin - ply;
                } else if (nm == nt) {
                    // Once the budget is spent, positions at any depth are judged here at once
                    // instead of searched on, so the recursion unwinds quickly, though the count
                    // may pass the budget a little.
                    v = limits_.drawScore;
                } else if (depth <= 1 || OutOfBudget()) {
                    ++leaves_;
                    w_.Block(nm);
                    w_.Block(nt);
                    const Territory t2 = w_.Voronoi(nm, nt, limits_.reach);
                    w_.Unblock(nm);
                    w_.Unblock(nt);
                    v = t2.mine - t2.theirs;
                } else {
                    w_.Block(nm);
                    w_.Block(nt);
                    // `worst` serves as the deeper call's beta: a reply scoring that much or more
                    // cannot lower it, so its exact value is not needed.
                    v = Ply(depth - 1, ply + 1, std::max(alpha, best), worst, nm, m, nt, t, {}, nullptr);
                    w_.Unblock(nm);
                    w_.Unblock(nt);
                }
                worst = std::min(worst, v);
            }
            // A tie keeps the earlier move, which makes the order of the moves part of the result.
            if (worst > best) {
                best = worst;
                if (bestDir) *bestDir = m;
            }
            alpha = std::max(alpha, best);
            if (best >= beta) break;
        }
        return best;
    }

private:
    Window& w_;
    const SearchLimits& limits_;
    int budget_;
    int leaves_ = 0;
};

} // namespace

SearchResult SearchFight(const Situation& s, Window& window, std::span<const int> moves, const SearchLimits& limits) {
    SearchResult result;
    if (moves.empty()) return result;
    const int me = window.Local(s.me.head), them = window.Local(s.them.head);
    result.dir = moves.front();
    // With a head outside the window nothing is searched, and the first move offered is returned
    // with depth 0.
    if (me < 0 || them < 0) return result;
    std::array<int, 4> order{};
    const std::size_t n = std::min<std::size_t>(moves.size(), order.size());
    std::copy_n(moves.begin(), n, order.begin());
    int used = 0;
    for (int depth = 1; depth <= limits.maxDepth; ++depth) {
        Fight fight(window, limits, limits.leafBudget - used);
        int dir = order[0];
        const int score = fight.Ply(depth, 0, -kInfinity, kInfinity, me, s.me.dir, them, s.them.dir,
                                    std::span<const int>(order.data(), n), &dir);
        // Added before the depth may be dropped, so the reported leaves include work whose result
        // was not used.
        used += fight.Leaves();
        // A depth cut short by the budget is not trusted, except the first.
        if (fight.OutOfBudget() && depth > 1) break;
        result.dir = dir;
        result.score = score;
        result.depth = depth;
        // The best move is tried first at the next depth.
        std::stable_partition(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n),
                              [dir](int d) { return d == dir; });
        // Only crash scores come this close to kWin, the 64 leaving room for the plies taken off.
        // The outcome is then forced, and looking deeper would not change it.
        if (score >= kWin - 64 || score <= -kWin + 64) break;
        if (used >= limits.leafBudget) break;
    }
    result.leaves = used;
    return result;
}

} // namespace kalo::computer
