/*
 * Turns a mesh that several processes have read in consecutive shares into the part each of them
 * works on, and then carries each time step's values along the same paths. Node ids in the corners
 * become node numbers through a directory spread over the processes, gather_layout fixes which
 * process read which nodes and elements, and divide sends every element and the nodes it uses to
 * the holders of its sub-volume. The routes divide leaves behind (route_nodes_, route_first_,
 * held_from_) are what distribute_step replays for each row, so both must run after gather_layout
 * and in that order. Exchanges are collective: all processes make the same sequence of them, with
 * empty parts where they have nothing, and local work that can fail is wrapped in `run` between
 * them.
 */
#include "division/held_mesh.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>
#include <utility>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "core/row_extremes.h"
#include "core/step_values.h"
#include "division/filter_division.h"
#include "division/subvolume_nodes.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "parallel/parallel_work.h"

namespace {

// The neutral start of a minimum and, negated, of a maximum. A process without nodes hands these
// on unchanged, and since extremes are replaced only by strictly smaller or larger values, they
// have no effect when the processes' ranges are merged.
constexpr float kInf = std::numeric_limits<float>::infinity();

// The rounds of an exchange: each moves about an eighth of the largest
// share (at least 2 MiB of it), so that the buffers of a round stay small
// beside the held mesh while the rounds stay few.  The count of entries a
// process sends in one round of a share of `entries` entries of `bytes`
// bytes each (the same on every process).
int64_t entries_per_round(int64_t entries, int64_t bytes) {
    constexpr int64_t kLeastRoundBytes = int64_t{2} << 20;
    constexpr int64_t kRoundsPerShare = 8;
    // For 100 million entries of 4 bytes the share is 400 MB and a round moves 50 MB, or 12.5
    // million entries. For 1000 such entries the 2 MiB floor applies and a round could take
    // 524288, so one round is enough.
    const int64_t round = std::max(kLeastRoundBytes, entries * bytes / kRoundsPerShare);
    // Both lower bounds matter: an entry size of 0 must not divide by zero here, and callers
    // divide by the result to count their rounds, so it may not be 0 either.
    return std::max<int64_t>(1, round / std::max<int64_t>(bytes, 1));
}

// The scan's rule: v replaces the extreme only when strictly beyond it.
void take(float v, float& lo, float& hi) {
    // Both comparisons are false for a NaN, which therefore leaves the extremes as they were.
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
}

// The process whose part [first[p], first[p + 1]) holds item i.
int owner_of(const std::vector<int64_t>& first, int64_t i) {
    // upper_bound finds the first part that starts beyond i, and the part before it holds i. Empty
    // parts are passed over: with bounds 0, 4, 4, 9 item 4 gives index 3 - 1 = 2, not the empty
    // part 1. The item must lie within the bounds, since nothing is checked here.
    return static_cast<int>(std::upper_bound(first.begin(), first.end(), i) - first.begin()) - 1;
}

// The distinct numbers of `numbers` (node numbers from 1), ascending, as
// indices from 0.  Close numbers are collected in bits over their stretch,
// scattered ones sorted.
bool sorted_distinct(const NodeNumberArray& numbers, std::vector<int32_t>& out) {
    out.clear();
    if (numbers.empty()) return true;
    const auto [lo_it, hi_it] = std::minmax_element(numbers.begin(), numbers.end(),
                                                    [](int32_t a, int32_t b) { return a < b; });
    // Node numbers 5, 70, 5 give lo = 4 and hi = 69, so the stretch begins at word 0 and covers 2
    // words of 64 bits. Bits 4 and 69 are set, the repeated 5 sets the same bit again, and the
    // result is 4, 69.
    const int64_t lo = int64_t{*lo_it} - 1, hi = int64_t{*hi_it} - 1;
    const int64_t first_word = lo >> 6, words = (hi >> 6) - first_word + 1;
    // Limits the bit array to about two words per number, so that both its memory and the walk
    // over its words stay proportional to the input. A few numbers scattered over a huge mesh go
    // to the sort below instead.
    if (words <= 2 * static_cast<int64_t>(numbers.size()) + 64) {
        std::vector<uint64_t> bits;
        if (!allocate_array(bits, words, "the held nodes", uint64_t{0})) return false;
        for (int32_t n : numbers) {
            const int64_t g = int64_t{n} - 1;
            bits[static_cast<size_t>((g >> 6) - first_word)] |= uint64_t{1} << (g & 63);
        }
        int64_t count = 0;
        for (uint64_t w : bits) count += bit_count(w);
        if (!allocate_array(out, count, "the held nodes")) return false;
        size_t k = 0;
        // Words are taken in ascending order and the lowest set bit of each first (w & (w - 1)
        // clears it), which yields the indices already sorted. The count made above has sized
        // `out` exactly.
        for (int64_t i = 0; i < words; ++i)
            for (uint64_t w = bits[static_cast<size_t>(i)]; w != 0; w &= w - 1)
                out[k++] = static_cast<int32_t>((first_word + i) * 64 + __builtin_ctzll(w));
        return true;
    }
    try {
        out.assign(numbers.begin(), numbers.end());
    } catch (const std::bad_alloc&) {
        report_allocation_failure("the held nodes");
        return false;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    for (int32_t& g : out) g -= 1;
    return true;
}

// Node numbers of the whole mesh (from 1) into held numbers (from 1): their
// positions in the held nodes.  A lookup counts bits for every corner:
// where the build targets processors that may lack the instruction, a copy
// compiled for it is taken when the processor has it (as the writers do).
[[gnu::always_inline]] inline void renumber_corners(PackedInt32* corner, size_t n, const LocalNumbers& numbers) {
    // Every corner must be among the nodes that `numbers` was built from, which divide ensures by
    // collecting those nodes from the very same corners. The dense form is asked for once, ahead
    // of the loop, so that the choice is not repeated per corner. The -1 and +1 convert between
    // numbers from 1 in the corners and positions from 0.
    LocalNumbers::Dense dense;
    if (numbers.dense(dense)) {
        for (size_t i = 0; i < n; ++i) corner[i] = static_cast<int32_t>(dense.of(int64_t{corner[i]} - 1) + 1);
        return;
    }
    for (size_t i = 0; i < n; ++i) corner[i] = static_cast<int32_t>(numbers.of(int64_t{corner[i]} - 1) + 1);
}

void renumber_plain(PackedInt32* corner, size_t n, const LocalNumbers& numbers) {
    renumber_corners(corner, n, numbers);
}

#if POPCOUNT_DISPATCH
// The shared body is forced inline so that it is compiled here with the bit-count instruction
// enabled. Call it only after processor_counts_bits() has said yes; a processor without the
// instruction would stop on it.
[[gnu::target("popcnt")]] void renumber_popcount(PackedInt32* corner, size_t n, const LocalNumbers& numbers) {
    renumber_corners(corner, n, numbers);
}
#endif

void renumber(PackedInt32* corner, size_t n, const LocalNumbers& numbers) {
#if POPCOUNT_DISPATCH
    if (processor_counts_bits()) return renumber_popcount(corner, n, numbers);
#endif
    renumber_plain(corner, n, numbers);
}

// Running sums of counts: R + 1 bounds.
std::vector<int64_t> bounds_of(const std::vector<int64_t>& counts) {
    // Counts 2, 0, 3 give 0, 2, 2, 5: part q occupies [first[q], first[q + 1]) and back() is the
    // total. Callers often use the result as write cursors, advancing entry q as they fill part q.
    std::vector<int64_t> first(counts.size() + 1, 0);
    for (size_t q = 0; q < counts.size(); ++q) first[q + 1] = first[q] + counts[q];
    return first;
}

// What every process tells the others of its share after reading it.
struct ShareLayout {
    // Travels between the processes as raw bytes, so it must stay trivially copyable, without
    // pointers or containers.
    int64_t first_node, node_count, first_element, element_count;
    ShareBox box;
};

// The box of a scan of the whole from the boxes of consecutive shares: from
// the first node of the first share that has nodes, each share's extremes
// in order by the scan's rule.  False when no share has a node.
template <typename BoxOf>
bool merge_in_order(int R, BoxOf&& box_of, float min[3], float max[3]) {
    // Keeps the address of what box_of returns, so box_of must return a reference to a lasting
    // object. The lambdas passed in spell out their reference return type for this reason; a
    // returned copy would leave the pointer dangling.
    const ShareBox* first = nullptr;
    for (int r = 0; r < R && !first; ++r)
        if (box_of(r).nodes > 0) first = &box_of(r);
    if (!first) return false;
    std::copy(first->first, first->first + 3, min);
    std::copy(first->first, first->first + 3, max);
    for (int r = 0; r < R; ++r) {
        if (box_of(r).nodes == 0) continue;  // its extremes are the infinities
        for (int a = 0; a < 3; ++a) {
            take(box_of(r).lo[a], min[a], max[a]);
            take(box_of(r).hi[a], min[a], max[a]);
        }
    }
    return true;
}

}  // namespace

// Sends part q of `send` to process q and collects what the others send here. The parts must lie
// one after another in rank order, and the received ones arrive in rank order too, which many
// callers rely on to keep file order. Counts are in entries of T and are converted to bytes for
// the transport, so T must be a type that can be copied byte by byte.
template <typename T>
void HeldMesh::exchange(ParallelRun& processes, const std::vector<T>& send, const std::vector<int64_t>& send_counts,
                        std::vector<T>& received, std::vector<int64_t>& received_counts) {
    const int me = processes.rank();
    std::vector<int64_t> send_bytes(send_counts.size());
    for (size_t q = 0; q < send_counts.size(); ++q) {
        send_bytes[q] = send_counts[q] * static_cast<int64_t>(sizeof(T));
        // What a process passes to itself does not count as traffic, neither here nor in
        // bytes_received below.
        if (static_cast<int>(q) != me) bytes_sent += send_bytes[q];
    }
    std::vector<int64_t> received_bytes;
    processes.exchange(reinterpret_cast<const char*>(send.data()), send_bytes, received_bytes, [&](int64_t total) {
        // The callback runs once the total is known. Swapping with an empty vector gives the old
        // buffer back before the new one is allocated, so the two do not exist side by side, and
        // nothing copies the old contents.
        std::vector<T>().swap(received);
        received.resize(static_cast<size_t>(total) / sizeof(T));
        return reinterpret_cast<char*>(received.data());
    });
    received_counts.resize(received_bytes.size());
    for (size_t p = 0; p < received_bytes.size(); ++p) {
        received_counts[p] = received_bytes[p] / static_cast<int64_t>(sizeof(T));
        if (static_cast<int>(p) != me) bytes_received += received_bytes[p];
    }
}

// Splits the ids 0 .. top - 1 evenly by value. With R = 4 and top = 100, id 24 goes to process 0,
// id 25 to process 1 and id 99 to process 3. A corner may name an id beyond every known one: 250
// would give 10 and is clamped to 3. Negative ids go to process 0. Either way one keeper is found,
// which can then answer that it does not know the id.
int HeldMesh::IdDirectory::keeper(int32_t id, int R) const {
    return id < 0 ? 0 : static_cast<int>(std::min<int64_t>(R - 1, int64_t{id} * R / top));
}

// Returns 0 for an id that nobody carries; real numbers start at 1, so the two cannot be confused.
// A keeper that received no ids has lo above hi, which makes the range test fail before the empty
// table is touched.
int32_t HeldMesh::IdDirectory::number_of(int32_t id) const {
    if (dense) return id >= lo && id <= hi ? table[static_cast<size_t>(int64_t{id} - lo)] : 0;
    const auto it = map.find(id);
    return it == map.end() ? 0 : it->second;
}

// Builds a directory spread over the processes from id to number, where number is the position in
// the whole mesh counted from 1. Each process contributes the ids of its share, which begins at
// first_number, and ends up keeping one range of ids. It is collective, so a process with no ids
// must call it as well.
Status HeldMesh::build_directory(Conversion& c, const HeldStageRunner& run, const std::vector<int32_t>& ids,
                                 int64_t first_number, bool last_wins, IdDirectory& d) {
    ParallelRun& processes = *c.parallel;
    const int R = processes.size(), me = processes.rank();
    const size_t RR = static_cast<size_t>(R);
    // The ranges: from the largest id of all.
    std::vector<int64_t> tops(RR, 0);
    // Each process fills only its own slot and leaves the others 0, so the sum over the processes
    // acts as a gather. Storing id + 1 lets 0 mean that a process has no id of 0 or above.
    for (int32_t id : ids) tops[static_cast<size_t>(me)] = std::max(tops[static_cast<size_t>(me)], int64_t{id} + 1);
    processes.sum(tops);
    // At least 1, because keeper divides by it.
    d.top = std::max<int64_t>(1, *std::max_element(tops.begin(), tops.end()));
    // Every id and its number to the id's keeper.
    std::vector<int32_t> pairs, kept;
    std::vector<int64_t> counts(RR, 0), kept_counts;
    if (!run([&] {
            // Two entries per id, the id and its number, since both travel in one int32 list.
            for (int32_t id : ids) counts[static_cast<size_t>(d.keeper(id, R))] += 2;
            std::vector<int64_t> at = bounds_of(counts);
            if (!allocate_array(pairs, at.back(), "the id directory")) return false;
            for (size_t i = 0; i < ids.size(); ++i) {
                int64_t& to = at[static_cast<size_t>(d.keeper(ids[i], R))];
                pairs[static_cast<size_t>(to)] = ids[i];
                // With first_number 1000, the first id of this share gets the number 1001.
                pairs[static_cast<size_t>(to) + 1] = static_cast<int32_t>(first_number + static_cast<int64_t>(i) + 1);
                to += 2;
            }
            return true;
        }))
        return RC_ERROR;
    exchange(processes, pairs, counts, kept, kept_counts);
    std::vector<int32_t>().swap(pairs);
    // A table over the keeper's range where its ids are dense in it, else a
    // hash map.  The ids arrive in file order (process after process, each
    // in its order): an id that several carry names the last or the first.
    d.lo = INT64_MAX;
    d.hi = INT64_MIN;
    for (size_t i = 0; i < kept.size(); i += 2) {
        d.lo = std::min<int64_t>(d.lo, kept[i]);
        d.hi = std::max<int64_t>(d.hi, kept[i]);
    }
    // kept.size() counts ids and numbers together, so a table is allowed about four slots per id
    // plus 1024. 500 ids between 1 and 3000 need 3000 slots against a limit of 2 * 1000 + 1024 =
    // 3024 and get a table; a wider spread uses the map.
    d.dense = kept.empty() || d.hi - d.lo + 1 <= 2 * static_cast<int64_t>(kept.size()) + 1024;
    return run([&] {
        try {
            if (d.dense) {
                if (!kept.empty() && !allocate_array(d.table, d.hi - d.lo + 1, "the id directory", int32_t{0}))
                    return false;
                for (size_t i = 0; i < kept.size(); i += 2) {
                    int32_t& number = d.table[static_cast<size_t>(int64_t{kept[i]} - d.lo)];
                    // A slot of 0 is still free. With last_wins each later arrival overwrites it,
                    // otherwise the first one stays; the map branch below follows the same rule.
                    // Both depend on the arrival order, so the pairs may not be reordered on the
                    // way.
                    if (number == 0 || last_wins) number = kept[i + 1];
                }
            } else {
                d.map.reserve(kept.size() / 2);
                for (size_t i = 0; i < kept.size(); i += 2) {
                    auto [it, fresh] = d.map.emplace(kept[i], kept[i + 1]);
                    if (!fresh && last_wins) it->second = kept[i + 1];
                }
            }
        } catch (const std::bad_alloc&) {
            report_allocation_failure("the id directory");
            return false;
        }
        // Lets place_sparse_values see that its element directory exists already and need not be
        // built again for the next component or step.
        d.built = true;
        return true;
    });
}

// Translates n ids into numbers by asking their keepers. After the call numbers[i] belongs to
// ids[i] and is 0 where no one carries the id; judging that is left to the caller. It makes two
// exchanges, so every process must call it equally often, with n = 0 if it has nothing to ask.
template <typename Id>
Status HeldMesh::look_up(Conversion& c, const HeldStageRunner& run, const IdDirectory& d, const Id* ids, int64_t n,
                         std::vector<int32_t>& numbers) {
    ParallelRun& processes = *c.parallel;
    const int R = processes.size();
    std::vector<int32_t> asked, order, answers, back;
    std::vector<int64_t> counts(static_cast<size_t>(R), 0), asked_counts, back_counts;
    if (!run([&] {
            for (int64_t i = 0; i < n; ++i) ++counts[static_cast<size_t>(d.keeper(ids[i], R))];
            std::vector<int64_t> at = bounds_of(counts);
            asked.resize(static_cast<size_t>(n));
            order.resize(static_cast<size_t>(n));
            numbers.resize(static_cast<size_t>(n));
            // Groups the ids by keeper and remembers where each came from. With R = 2 and top =
            // 100 the ids 90, 5, 95 are asked as 5 | 90, 95 and order becomes 1, 0, 2.
            for (int64_t i = 0; i < n; ++i) {
                int64_t& to = at[static_cast<size_t>(d.keeper(ids[i], R))];
                asked[static_cast<size_t>(to)] = ids[i];
                order[static_cast<size_t>(to)] = static_cast<int32_t>(i);
                ++to;
            }
            return true;
        }))
        return RC_ERROR;
    exchange(processes, asked, counts, answers, asked_counts);
    // The questions are overwritten by their answers in place and returned with the counts they
    // came with. The replies therefore lie in the same layout as `asked`, and order[j] leads each
    // one back to its id.
    for (int32_t& id : answers) id = d.number_of(id);
    exchange(processes, answers, asked_counts, back, back_counts);
    for (size_t j = 0; j < back.size(); ++j) numbers[static_cast<size_t>(order[j])] = back[j];
    return RC_OK;
}

// Replaces the node ids in this share's corners by node numbers of the whole mesh, counted from 1.
// The later steps take the corners as such numbers, so where a mesh names its nodes by id this has
// to be done before the division. It also settles, the same on every process, the first node found
// out of order.
Status HeldMesh::search_node_ids(Conversion& c, const HeldStageRunner& run) {
    ConvertState& s = c.state;
    ParallelRun& processes = *c.parallel;
    const size_t RR = static_cast<size_t>(processes.size()), me = static_cast<size_t>(processes.rank());
    NodeIdSearch& ids = share.ids;
    const int64_t n = share.node_count, entries = s.m_connectsize;
    // Per process: its corners, its first node out of order (+ 1) and that
    // node's id.
    std::vector<int64_t> facts(3 * RR, 0);
    if (!run([&] {
            if (static_cast<int64_t>(ids.node_ids.size()) < n ||
                static_cast<int64_t>(s.m_connections.size()) < entries) {
                log_message(LOG_ERROR, "the node search: the node ids or the corners of the share are missing.\n");
                return false;
            }
            for (int64_t i = 0; i < n && ids.negative_ids_refused; ++i) {
                const int32_t id = ids.node_ids[static_cast<size_t>(i)];
                if (id >= 0) continue;
                log_message(LOG_ERROR, "%s: node %lld has the negative id %d; node ids must be 0 or above.\n",
                            ids.path.c_str(), static_cast<long long>(share.first_node + i + 1), id);
                return false;
            }
            facts[me] = entries;
            // Shifted by one so that -1, meaning none, becomes 0 and survives the summing, in
            // which every other process contributes 0 to this slot.
            facts[RR + me] = ids.first_unordered + 1;
            facts[2 * RR + me] = ids.first_unordered_id;
            return true;
        }))
        return RC_ERROR;
    processes.sum(facts);
    int64_t most_entries = 0;
    ids.first_unordered = -1;
    for (size_t r = 0; r < RR; ++r) {
        most_entries = std::max(most_entries, facts[r]);
        // Shares follow each other in rank order, so the lowest rank that reports an unordered
        // node supplies the answer for all.
        if (ids.first_unordered < 0 && facts[RR + r] > 0) {
            ids.first_unordered = facts[RR + r] - 1;
            ids.first_unordered_id = static_cast<int32_t>(facts[2 * RR + r]);
        }
    }
    IdDirectory directory;
    if (!build_directory(c, run, ids.node_ids, share.first_node, ids.last_id_wins, directory)) return RC_ERROR;
    // The directory now holds what is needed of the ids, and their memory is given back before the
    // rounds need buffers.
    std::vector<int32_t>().swap(ids.node_ids);

    // Every corner's id to its keeper and its number back, in rounds.
    const int64_t per_round = entries_per_round(most_entries, 8);
    // Counted from the largest share, so that all processes make the same number of exchanges.
    // With 10 entries here, 15 on another process and 4 per round there are 4 rounds, and this
    // process asks for 0-4, 4-8, 8-10 and finally an empty range.
    const int64_t rounds = (most_entries + per_round - 1) / per_round;
    std::vector<int32_t> numbers;
    int64_t missing = INT64_MAX;
    PackedInt32* corner = s.m_connections.data();
    for (int64_t round = 0; round < rounds; ++round) {
        const int64_t begin = std::min(entries, round * per_round), end = std::min(entries, begin + per_round);
        if (!look_up(c, run, directory, corner + begin, end - begin, numbers)) return RC_ERROR;
        for (int64_t i = begin; i < end; ++i) {
            // A corner whose id is unknown keeps that id, because the message below prints it from
            // there. The failure itself waits until the rounds are over; leaving the loop early
            // would leave the other processes alone in an exchange.
            const int32_t number = numbers[static_cast<size_t>(i - begin)];
            if (number == 0)
                missing = std::min(missing, i);
            else
                corner[i] = number;
        }
    }
    return run([&] {
        if (missing == INT64_MAX) return true;
        // With 8 corners per element, corner 17 belongs to element 17 / 8 = 2 of the share,
        // reported as first_element + 3. If the share has no id for it, its number in the whole
        // mesh is printed in place of the id.
        const int64_t k = std::max<int64_t>(s.m_elemcoms, 1), e = missing / k;
        const int32_t element_id = static_cast<size_t>(e) < share.element_ids.size()
                                       ? share.element_ids[static_cast<size_t>(e)]
                                       : static_cast<int32_t>(share.first_element + e + 1);
        log_message(LOG_ERROR, "%s%selement %lld (id %d) names the node id %d, which no node carries.\n",
                    ids.path.c_str(), ids.path.empty() ? "" : ": ", static_cast<long long>(share.first_element + e + 1),
                    element_id, static_cast<int32_t>(corner[missing]));
        return false;
    });
}

// Fills the columns of sparse components in the share's node and element values. The entries of a
// component were read in pieces by all processes, so each entry is sent to the process whose share
// contains the node or element it names. It needs the bounds that gather_layout sets.
Status HeldMesh::place_sparse_values(Conversion& c, const HeldStageRunner& run, std::vector<float>& input_values,
                                     std::vector<float>& element_values) {
    ConvertState& s = c.state;
    ParallelRun& processes = *c.parallel;
    const int R = processes.size();
    // Every process read the same file: the same components, or a failure.
    const int64_t node_components = static_cast<int64_t>(share.sparse_nodes.size());
    const int64_t element_components = static_cast<int64_t>(share.sparse_elements.size());
    std::vector<int64_t> present = {node_components, element_components};
    processes.sum(present);
    if (present[0] == 0 && present[1] == 0) return RC_OK;
    if (!run([&] {
            // Each process compares R times its own count with the sum. If all of them find the
            // two equal, all counts are equal. The loops below run once per component and exchange
            // inside, so differing counts would put the processes out of step.
            if (present[0] == R * node_components && present[1] == R * element_components) return true;
            log_message(LOG_ERROR, "%s: the processes read different sparse components.\n", share.step_path.c_str());
            return false;
        }))
        return RC_ERROR;
    // Built at the first need and kept in the object for later steps. Where several elements carry
    // one id, the first of them is the one named.
    if (element_components > 0 && !element_directory_.built &&
        !build_directory(c, run, share.element_ids, share.first_element, false, element_directory_))
        return RC_ERROR;
    const int64_t K = s.m_nkinds, Ke = s.m_nelemkinds;
    for (const bool nodes : {true, false}) {
        std::vector<SparseComponent>& components = nodes ? share.sparse_nodes : share.sparse_elements;
        float* dest = nodes ? input_values.data() : element_values.data();
        const int64_t stride = nodes ? K : Ke, rows = nodes ? share.node_count : share.element_count;
        const std::vector<int64_t>& first_of = nodes ? node_first_ : element_first_;
        const int64_t whole = nodes ? share.nodes : share.elements;
        for (SparseComponent& comp : components) {
            const int64_t vl = comp.veclen;
            if (!run([&] {
                    // The fill and the copies below index by row, stride and kind without further
                    // tests; these are the sizes they depend on.
                    const size_t held = static_cast<size_t>(nodes ? input_values.size() : element_values.size());
                    if (held < static_cast<size_t>(rows * stride) || comp.kind + vl > stride ||
                        comp.values.size() < comp.names.size() * static_cast<size_t>(vl)) {
                        log_message(LOG_ERROR, "%s: the sparse values of the share do not fit its %s.\n",
                                    share.step_path.c_str(), nodes ? "nodes" : "elements");
                        return false;
                    }
                    // Every row starts with the null value, so a node or element that no entry
                    // names ends with it. Only the component's own vl columns are touched.
                    for (int64_t r = 0; r < rows; ++r) std::fill_n(dest + r * stride + comp.kind, vl, comp.null_value);
                    return true;
                }))
                return RC_ERROR;
            // In rounds of ranges of all the entries, so that the entries of
            // a node or element arrive in file order.
            const int64_t own = static_cast<int64_t>(comp.names.size());
            const int64_t per_round = R * entries_per_round((comp.entries + R - 1) / R, 4 * (vl + 1));
            const int64_t rounds = (comp.entries + per_round - 1) / per_round;
            std::vector<int32_t> numbers;
            std::vector<float> sent, arrived;
            std::vector<int64_t> counts(static_cast<size_t>(R)), arrived_counts;
            int64_t missing = -1;
            for (int64_t round = 0; round < rounds; ++round) {
                // Cuts this process's entries out of the round's range of the whole list. With 100
                // per round and 80 own entries starting at 150, round 0 is empty, round 1 takes
                // entries 0 to 50 and round 2 takes 50 to 80. Where a node is named twice, its
                // later entry thus arrives later and overwrites the earlier one.
                const int64_t begin = std::clamp(round * per_round - comp.first_entry, int64_t{0}, own);
                const int64_t end = std::clamp((round + 1) * per_round - comp.first_entry, int64_t{0}, own);
                const int32_t* names = comp.names.data() + begin;
                // Nodes are named directly by their number from 1, whereas elements are named by
                // id and go through the directory.
                if (nodes) {
                    numbers.assign(names, names + (end - begin));
                } else if (!look_up(c, run, element_directory_, names, end - begin, numbers)) {
                    return RC_ERROR;
                }
                if (!run([&] {
                        std::fill(counts.begin(), counts.end(), 0);
                        for (int64_t i = 0; i < end - begin; ++i) {
                            const int64_t g = numbers[static_cast<size_t>(i)];
                            // Covers both a node number out of range and an id the directory
                            // answered with 0. Setting the number to 0 makes the filling pass skip
                            // the same entries as this counting pass, which keeps the cursors
                            // within `sent`. The first such entry is remembered and reported after
                            // the last round.
                            if (g < 1 || g > whole) {
                                if (missing < 0) missing = begin + i;
                                numbers[static_cast<size_t>(i)] = 0;
                                continue;
                            }
                            counts[static_cast<size_t>(owner_of(first_of, g - 1))] += 1 + vl;
                        }
                        std::vector<int64_t> at = bounds_of(counts);
                        sent.resize(static_cast<size_t>(at.back()));
                        for (int64_t i = 0; i < end - begin; ++i) {
                            const int64_t g = numbers[static_cast<size_t>(i)];
                            if (g == 0) continue;
                            const size_t q = static_cast<size_t>(owner_of(first_of, g - 1));
                            const int32_t offset = static_cast<int32_t>(g - 1 - first_of[q]);
                            // A record is the row's offset in the owner's share followed by vl
                            // values. The offset's bits are copied rather than converted, since a
                            // float represents whole numbers exactly only up to 2^24 and larger
                            // offsets would be rounded.
                            std::memcpy(&sent[static_cast<size_t>(at[q])], &offset, 4);
                            std::copy_n(comp.values.data() + (begin + i) * vl, vl, &sent[static_cast<size_t>(at[q]) + 1]);
                            at[q] += 1 + vl;
                        }
                        return true;
                    }))
                    return RC_ERROR;
                exchange(processes, sent, counts, arrived, arrived_counts);
                for (size_t i = 0; i + static_cast<size_t>(vl) < arrived.size(); i += static_cast<size_t>(1 + vl)) {
                    int32_t offset = 0;
                    std::memcpy(&offset, &arrived[i], 4);
                    std::copy_n(&arrived[i + 1], vl, dest + int64_t{offset} * stride + comp.kind);
                }
            }
            if (!run([&] {
                    if (missing < 0) return true;
                    const int32_t name = comp.names[static_cast<size_t>(missing)];
                    if (nodes)
                        log_message(LOG_ERROR, "%s: a sparse node value names the node %d, outside 1..%lld.\n",
                                    share.step_path.c_str(), name, static_cast<long long>(whole));
                    else
                        log_message(LOG_ERROR,
                                    "%s: a sparse element value names the element id %d, which no element carries.\n",
                                    share.step_path.c_str(), name);
                    return false;
                }))
                return RC_ERROR;
        }
    }
    return RC_OK;
}

// Tells every process where each share begins and ends and what the box of the whole mesh is. It
// fills node_first_ and element_first_, which owner_of and the routing in the other methods use.
Status HeldMesh::gather_layout(Conversion& c) {
    ConvertState& s = c.state;
    ParallelRun& processes = *c.parallel;
    const int R = processes.size();
    std::vector<ShareLayout> all(static_cast<size_t>(R));
    ShareLayout& mine = all[static_cast<size_t>(processes.rank())];
    mine = ShareLayout{share.first_node, s.m_nnodes, share.first_element, s.m_nelements, scan_box(s.m_coords.data(), s.m_nnodes)};
    std::vector<int64_t> parts(static_cast<size_t>(R) + 1);
    for (int r = 0; r <= R; ++r) parts[static_cast<size_t>(r)] = int64_t{r} * static_cast<int64_t>(sizeof(ShareLayout));
    processes.gather_parts(all.data(), parts);

    // The parts must follow each other in rank order and cover the mesh.
    node_first_.assign(static_cast<size_t>(R) + 1, 0);
    element_first_.assign(static_cast<size_t>(R) + 1, 0);
    // Shares of 100 and 80 nodes must start at 0 and 100 and give the bounds 0, 100, 180. After
    // the gather all processes check identical data and reach the same verdict, so this can return
    // directly without agreeing through a stage.
    for (int r = 0; r < R; ++r) {
        const ShareLayout& l = all[static_cast<size_t>(r)];
        if (l.first_node != node_first_[static_cast<size_t>(r)] ||
            l.first_element != element_first_[static_cast<size_t>(r)] || l.node_count < 0 || l.element_count < 0) {
            log_message(LOG_ERROR, "process %d read the nodes from %lld and the elements from %lld, not where process "
                        "%d's part ends.\n", r, static_cast<long long>(l.first_node + 1),
                        static_cast<long long>(l.first_element + 1), r - 1);
            return RC_ERROR;
        }
        node_first_[static_cast<size_t>(r) + 1] = l.first_node + l.node_count;
        element_first_[static_cast<size_t>(r) + 1] = l.first_element + l.element_count;
    }
    if (node_first_.back() != share.nodes || element_first_.back() != share.elements) {
        log_message(LOG_ERROR, "the processes read %lld nodes and %lld elements of a mesh of %lld nodes and %lld "
                    "elements.\n", static_cast<long long>(node_first_.back()),
                    static_cast<long long>(element_first_.back()), static_cast<long long>(share.nodes),
                    static_cast<long long>(share.elements));
        return RC_ERROR;
    }
    // The box: from the first node of the mesh, each process's extremes in
    // rank order by the scan's rule.
    return merge_in_order(R, [&](int r) -> const ShareBox& { return all[static_cast<size_t>(r)].box; }, s.m_min,
                          s.m_max);
}

// Combines the boxes of all shares into one on every process; collective. The node counts are
// added up and one unordered share makes the whole unordered. When there is no node at all it
// returns false, with lo and hi left as a fresh ShareBox has them.
bool merge_boxes(ParallelRun& processes, const ShareBox& mine, ShareBox& whole) {
    const int R = processes.size();
    std::vector<ShareBox> all(static_cast<size_t>(R));
    // Zero bytes where the others' parts go (the padding of the struct too).
    std::memset(static_cast<void*>(all.data()), 0, all.size() * sizeof(ShareBox));
    std::memcpy(static_cast<void*>(&all[static_cast<size_t>(processes.rank())]), &mine, sizeof(ShareBox));
    std::vector<int64_t> parts(static_cast<size_t>(R) + 1);
    for (int r = 0; r <= R; ++r) parts[static_cast<size_t>(r)] = int64_t{r} * static_cast<int64_t>(sizeof(ShareBox));
    processes.gather_parts(all.data(), parts);
    whole = ShareBox{};
    for (const ShareBox& b : all) {
        whole.nodes += b.nodes;
        whole.unordered = whole.unordered || b.unordered;
    }
    return merge_in_order(R, [&](int r) -> const ShareBox& { return all[static_cast<size_t>(r)]; }, whole.lo,
                          whole.hi);
}

// Moves from shares in file order to the elements of this process's sub-volumes. An element
// belongs to the sub-volume of its first node, whose coordinates may lie with another process, so
// that is asked first. The element counts then decide the split, the elements and the coordinates
// they use are sent to their holders, and each process divides what it received on its own.
// Afterwards s describes the held mesh, no longer the share.
Status HeldMesh::divide(Conversion& c, const HeldStageRunner& run, bool& split_refused) {
    ConvertState& s = c.state;
    ParallelRun& processes = *c.parallel;
    const int R = processes.size(), me = processes.rank();
    const size_t RR = static_cast<size_t>(R);
    const int64_t k = s.m_elemcoms;
    const int64_t own_elements = s.m_nelements;

    // ---- the leaf of every element's first node, from the node's process ----
    std::vector<int32_t> requests, order;
    std::vector<int64_t> counts(RR, 0);
    if (!run([&] {
            // All processes build the tree from the merged box, so a leaf index means the same
            // sub-volume everywhere.
            if (!create_tree_struct(s, c.pass.n_layer, s.m_min, s.m_max)) {
                log_message(LOG_ERROR, "create_tree_struct error.\n");
                return false;
            }
            if (!allocate_array(requests, own_elements, "m_octree") || !allocate_array(order, own_elements, "m_octree"))
                return false;
            std::vector<int32_t> owner(static_cast<size_t>(own_elements));
            for (int64_t e = 0; e < own_elements; ++e) {
                const int64_t g = int64_t{std::as_const(s.m_connections)[static_cast<size_t>(e * k)]} - 1;
                owner[static_cast<size_t>(e)] = owner_of(node_first_, g);
                ++counts[static_cast<size_t>(owner[static_cast<size_t>(e)])];
            }
            std::vector<int64_t> at = bounds_of(counts);
            for (int64_t e = 0; e < own_elements; ++e) {
                const int64_t i = at[static_cast<size_t>(owner[static_cast<size_t>(e)])]++;
                // The requests are grouped by the node's process, while order keeps the element
                // each one was made for, so that the answers can be assigned when they come back
                // in the same sequence.
                requests[static_cast<size_t>(i)] = std::as_const(s.m_connections)[static_cast<size_t>(e * k)] - 1;
                order[static_cast<size_t>(i)] = static_cast<int32_t>(e);
            }
            return true;
        }))
        return RC_ERROR;
    std::vector<int32_t> asked, answers;
    std::vector<int64_t> asked_counts, answer_counts;
    exchange(processes, requests, counts, asked, asked_counts);
    // The leaves are the last nodes of the breadth-first tree. With two layers it has 1 + 8 + 64 =
    // 73 nodes, base is 9, and leaf 9 is sub-volume 0.
    const int64_t base = s.m_tree_size - s.m_nvolumes;
    for (int32_t& g : asked) {
        const float* p = &s.m_coords[3 * static_cast<size_t>(g - share.first_node)];
        // The leaf's sub-volume replaces the question in place, and asked_counts can then serve as
        // the counts of the reply.
        g = static_cast<int32_t>(find_leaf(s, p[0], p[1], p[2]) - base);
    }
    exchange(processes, asked, asked_counts, answers, answer_counts);
    std::vector<int32_t>().swap(asked);
    std::vector<int32_t>().swap(requests);

    // ---- the counts of every sub-volume, the split and this share ----
    const int64_t V = s.m_nvolumes;
    std::vector<int32_t> subvolume_of(static_cast<size_t>(own_elements));
    std::vector<int64_t> weights(static_cast<size_t>(V), 0);
    for (size_t i = 0; i < order.size(); ++i) {
        subvolume_of[static_cast<size_t>(order[i])] = answers[i];
        // An element weighs one plus its corners, so one with 8 corners adds 9. Once summed over
        // the processes the weights are the same everywhere, and each process can compute the
        // split below by itself and arrive at the same one.
        weights[static_cast<size_t>(answers[i])] += 1 + k;
    }
    std::vector<int32_t>().swap(order);
    std::vector<int32_t>().swap(answers);
    processes.sum(weights);
    std::vector<int64_t> volume_bounds;
    if (!run([&] {
            std::string reason;
            const SplitRequest request{c.param.mpi_div, c.param.mpi_volume_div, c.param.mpi_step_div};
            if (!choose_split(request, R, s.m_nsteps, V, split_, reason)) {
                log_message(LOG_ERROR, "the work cannot be shared among %d processes: %s.\n", R, reason.c_str());
                // Lets the caller tell a request that cannot be met from other failures of the
                // division.
                split_refused = true;
                return false;
            }
            c.share = share_of(me, split_, s.m_nsteps, weights);
            volume_bounds = split_range(V, split_.volume_groups, weights);
            step_bounds_ = split_range(s.m_nsteps, split_.step_groups);
            // Ranks are laid out step group by step group. With 6 processes and 3 volume groups,
            // ranks 0 to 2 form step group 0 and ranks 3 to 5 step group 1.
            step_group_ = me / split_.volume_groups;
            return true;
        }))
        return RC_ERROR;

    // ---- every element to the processes of its sub-volume ----
    // In rounds of a bounded number of elements, each round taking the next
    // elements of every process: the pages of the elements sent go back to
    // the system as the held elements arrive, which every process places
    // where its source's run of them continues (new pages, touched only as
    // they are written).
    auto group_of = [&](int64_t v) {
        return static_cast<int64_t>(std::upper_bound(volume_bounds.begin(), volume_bounds.end(), v) -
                                    volume_bounds.begin()) - 1;
    };
    // Calls to(q) for each process q that holds element e.
    auto for_holders = [&](int64_t e, auto&& to) {
        // Each step group holds the whole mesh split among its processes, so an element goes to
        // one process in each. With 3 volume groups and 2 step groups, an element of volume group
        // 1 is sent to ranks 1 and 4.
        const int64_t g = group_of(subvolume_of[static_cast<size_t>(e)]);
        for (int64_t sg = 0; sg < split_.step_groups; ++sg) to(static_cast<size_t>(sg * split_.volume_groups + g));
    };
    std::fill(counts.begin(), counts.end(), 0);
    for (int64_t e = 0; e < own_elements; ++e) for_holders(e, [&](size_t q) { counts[q] += k; });
    std::vector<int64_t> held_totals;
    {
        std::vector<int64_t> received_counts;
        // Every process sends one number to each other process: how many corner entries it will
        // send there in all rounds together. The held array can then be allocated once at its
        // final size.
        exchange(processes, counts, std::vector<int64_t>(RR, 1), held_totals, received_counts);
    }
    // One cursor per source process. Sources are in rank order and each sends its elements in
    // ascending order, so the held elements keep the order of the whole mesh no matter how the
    // rounds cut them.
    std::vector<int64_t> held_at = bounds_of(held_totals);
    const int64_t held_entries = held_at.back();
    // Allocated without throwing; the null pointer is looked at inside the stage below, so that a
    // failure on one process is reported there and not by an exception between two exchanges.
    std::unique_ptr<PackedInt32[]> held(new (std::nothrow) PackedInt32[static_cast<size_t>(std::max<int64_t>(held_entries, 1))]);
    int64_t most_elements = 0;
    for (size_t r = 0; r < RR; ++r) most_elements = std::max(most_elements, element_first_[r + 1] - element_first_[r]);
    const int64_t per_round = entries_per_round(most_elements, 4 * std::max<int64_t>(k, 1));
    const int64_t rounds = (most_elements + per_round - 1) / per_round;
    std::vector<int32_t> corners, arrived;
    std::vector<int64_t> arrived_counts;
    for (int64_t round = 0; round < rounds; ++round) {
        const int64_t begin = std::min(own_elements, round * per_round), end = std::min(own_elements, begin + per_round);
        if (!run([&] {
                if (!held) {
                    report_allocation_failure("the held elements");
                    return false;
                }
                // The elements this process holds itself go to their place
                // at once.
                const size_t self = static_cast<size_t>(me);
                std::fill(counts.begin(), counts.end(), 0);
                for (int64_t e = begin; e < end; ++e)
                    for_holders(e, [&](size_t q) {
                        if (q != self) counts[q] += k;
                    });
                std::vector<int64_t> at = bounds_of(counts);
                corners.resize(static_cast<size_t>(at.back()));
                const PackedInt32* conn = std::as_const(s.m_connections).data();
                for (int64_t e = begin; e < end; ++e)
                    for_holders(e, [&](size_t q) {
                        if (q == self) {
                            std::memcpy(held.get() + held_at[self], conn + e * k, static_cast<size_t>(4 * k));
                            held_at[self] += k;
                            return;
                        }
                        for (int64_t j = 0; j < k; ++j) corners[static_cast<size_t>(at[q] + j)] = conn[e * k + j];
                        at[q] += k;
                    });
                // The corners are still read by average_element_values when there are element
                // values, so their pages may be given up only when there are none.
                if (s.m_nelemkinds == 0)
                    s.m_connections.release_read(static_cast<size_t>(begin * k), static_cast<size_t>((end - begin) * k));
                return true;
            }))
            return RC_ERROR;
        exchange(processes, corners, counts, arrived, arrived_counts);
        const int32_t* from = arrived.data();
        for (size_t p = 0; p < RR; ++p) {
            if (arrived_counts[p] > 0)
                std::memcpy(held.get() + held_at[p], from, static_cast<size_t>(arrived_counts[p]) * 4);
            // The cursor of each source moves on by what arrived from it, so its next round
            // continues there. This process's own cursor was moved in the stage above and gets
            // nothing here, as its count in the exchange is 0.
            held_at[p] += arrived_counts[p];
            from += arrived_counts[p];
        }
    }
    std::vector<int32_t>().swap(corners);
    std::vector<int32_t>().swap(arrived);
    std::vector<int32_t>().swap(subvolume_of);
    // Element values are averaged onto the nodes through the share's corners.
    corners_per_element_ = k;
    if (s.m_nelemkinds > 0)
        input_corners_ = std::move(s.m_connections);
    // From here on the share's connectivity is gone from s; the held corners take its place once
    // they have been renumbered.
    s.m_connections.clear();
    NodeNumberArray held_corners;
    held_corners.adopt(std::move(held), static_cast<size_t>(held_entries));

    // ---- the coordinates of the nodes the held elements use ----
    std::vector<int32_t> held_nodes;
    if (!run([&] {
            if (!sorted_distinct(held_corners, held_nodes)) return false;
            std::fill(counts.begin(), counts.end(), 0);
            // held_nodes is ascending and the shares are consecutive, so the nodes of one owner
            // already lie together and in rank order. The list can be sent as it stands, without
            // grouping.
            for (int32_t g : held_nodes) ++counts[static_cast<size_t>(owner_of(node_first_, g))];
            return true;
        }))
        return RC_ERROR;
    std::vector<int32_t> node_requests;
    std::vector<int64_t> node_request_counts;
    // The held nodes that came from process p are held_from_[p] up to held_from_[p + 1].
    // Coordinates arrive in this layout now and the values of each step later.
    held_from_ = bounds_of(counts);
    exchange(processes, held_nodes, counts, node_requests, node_request_counts);
    std::vector<float> coords_sent, held_coords;
    std::vector<int64_t> coord_counts, held_coord_counts;
    if (!run([&] {
            route_first_ = bounds_of(node_request_counts);
            if (!allocate_array(coords_sent, 3 * static_cast<int64_t>(node_requests.size()), "the nodes sent"))
                return false;
            for (size_t i = 0; i < node_requests.size(); ++i) {
                // Turns a node of the whole mesh into its offset in this share. The list is kept
                // as route_nodes_, where it says which rows go to whom. Within one receiver's part
                // the offsets ascend, and distribute_step relies on that.
                node_requests[i] -= static_cast<int32_t>(share.first_node);
                std::copy_n(&s.m_coords[3 * static_cast<size_t>(node_requests[i])], 3, &coords_sent[3 * i]);
            }
            coord_counts.resize(RR);
            for (size_t q = 0; q < RR; ++q) coord_counts[q] = 3 * node_request_counts[q];
            return true;
        }))
        return RC_ERROR;
    route_nodes_ = std::move(node_requests);
    // The share's coordinates are no longer needed once the requested ones are copied; freeing
    // them first avoids having them in memory together with the held ones.
    release_array(s.m_coords);
    exchange(processes, coords_sent, coord_counts, held_coords, held_coord_counts);
    std::vector<float>().swap(coords_sent);

    // ---- the held mesh, numbered in the serial order, and its division ----
    if (!run([&] {
            LocalNumbers numbers;
            numbers.assign(held_nodes.data(), static_cast<int64_t>(held_nodes.size()));
            // A node's held number is its rank among the held nodes, which keeps the order of the
            // whole mesh: with nodes 4, 9, 12 held, corner 10 (index 9) becomes 2. The positions
            // also match the order in which held_coords arrived.
            renumber(held_corners.data(), held_corners.size(), numbers);
            held_nodes_ = static_cast<int64_t>(held_nodes.size());
            std::vector<int32_t>().swap(held_nodes);
            s.m_nnodes = held_nodes_;
            s.m_coords = std::move(held_coords);
            s.m_nelements = k > 0 ? static_cast<int64_t>(held_corners.size()) / k : 0;
            s.m_connectsize = static_cast<int64_t>(held_corners.size());
            s.m_connections = std::move(held_corners);
            release_array(s.m_elemtypes);
            // The node and element counts in s now describe the held part, so the totals of the
            // whole mesh are recorded separately.
            s.m_whole = MeshState::WholeMesh{true, share.nodes, share.elements};
            // divide_into_subvolumes shares its work among the processes of the view, which
            // presumes that all have the same mesh. Here each has a different one, so the view is
            // given a run of a single process.
            SingleProcess alone;
            PassView view = c.view();
            view.parallel = &alone;
            if (!divide_into_subvolumes(view, s)) return false;
            // Limited to V, since the share's first sub-volume can lie at or beyond the end when
            // there are not enough sub-volumes to go round.
            s.m_first_held_subvolume = static_cast<int32_t>(std::min<int64_t>(c.share.first_subvolume, V));
            return true;
        }))
        return RC_ERROR;

    // ---- the counts of every sub-volume, from the first step group ----
    std::vector<int64_t> totals(3 * static_cast<size_t>(V), 0);
    // Every step group holds the same sub-volumes, so only the first one reports; otherwise each
    // count would be added once per step group. Within a group a sub-volume has one holder, which
    // makes the sum a gather.
    if (step_group_ == 0)
        for (int64_t v = c.share.first_subvolume; v < std::min(c.share.subvolume_end, V); ++v) {
            totals[static_cast<size_t>(v)] = s.m_nodes_per_subvolume[static_cast<size_t>(v)];
            totals[static_cast<size_t>(V + v)] = s.m_elems_per_subvolume[static_cast<size_t>(v)];
            totals[static_cast<size_t>(2 * V + v)] = s.m_conns_per_subvolume[static_cast<size_t>(v)];
        }
    processes.sum(totals);
    return run([&] {
        for (int64_t v = 0; v < V; ++v) {
            const int64_t nodes = totals[static_cast<size_t>(v)], elems = totals[static_cast<size_t>(V + v)],
                          conns = totals[static_cast<size_t>(2 * V + v)];
            if (nodes > INT32_MAX || elems > INT32_MAX || conns > INT32_MAX) {
                log_message(LOG_ERROR,
                            "sub-volume %lld has more nodes, elements or connectivity entries than a 32-bit count "
                            "holds; divide the data set into more sub-volumes (n_layer).\n",
                            static_cast<long long>(v + 1));
                return false;
            }
            // Every process ends with the counts of all sub-volumes, also of those it does not
            // hold, where its own division could not know them.
            s.m_nodes_per_subvolume[static_cast<size_t>(v)] = static_cast<int32_t>(nodes);
            s.m_elems_per_subvolume[static_cast<size_t>(v)] = static_cast<int32_t>(elems);
            s.m_conns_per_subvolume[static_cast<size_t>(v)] = static_cast<int32_t>(conns);
        }
        log_subvolume_totals(s);
        return true;
    });
}

// Before divide has set the bounds there is no split of the steps and every row counts as this
// process's. With bounds 0, 5, 10, step group 1 writes rows 5 to 9.
bool HeldMesh::writes_step(int64_t row) const {
    if (step_bounds_.size() < 2) return true;
    return row >= step_bounds_[static_cast<size_t>(step_group_)] && row < step_bounds_[static_cast<size_t>(step_group_) + 1];
}

// Gives each node the mean of the values of the elements around it and writes it into the element
// kinds' columns of input_values. Elements and nodes may lie in different shares, so each element
// sends its values to the owners of its corners, where they are summed. It uses the corners in
// file order that divide put aside in input_corners_.
Status HeldMesh::average_element_values(Conversion& c, std::vector<float>& input_values,
                                        const std::vector<float>& element_values, const HeldStageRunner& run) {
    ConvertState& s = c.state;
    ParallelRun& processes = *c.parallel;
    const int R = processes.size();
    const size_t RR = static_cast<size_t>(R);
    const size_t K = static_cast<size_t>(s.m_nkinds), Ke = static_cast<size_t>(s.m_nelemkinds);
    const size_t first_kind = static_cast<size_t>(s.m_nnodekinds);
    const int64_t k = corners_per_element_, own_nodes = share.node_count, own_elements = share.element_count;
    std::vector<float> sum;
    std::vector<int64_t> count;
    if (!run([&] {
            if (static_cast<int64_t>(element_values.size()) < own_elements * static_cast<int64_t>(Ke) ||
                static_cast<int64_t>(input_corners_.size()) < own_elements * k) {
                log_message(LOG_ERROR, "the element values of %lld elements are missing.\n",
                            static_cast<long long>(own_elements));
                return false;
            }
            return allocate_array(sum, own_nodes * static_cast<int64_t>(Ke), "values", 0.0f) &&
                   allocate_array(count, own_nodes * static_cast<int64_t>(Ke), "values", int64_t{0});
        }))
        return RC_ERROR;
    // The element kinds follow the node kinds in the null arrays, so kind 0 in this method is
    // entry m_nnodekinds there.
    const KindNulls nulls{s.m_nullflag.data() + first_kind, s.m_nulldata.data() + first_kind};
    // A contribution: the node (its offset in its process's share, the bits
    // of an int32 in a float's place) and the element's values.
    const size_t width = 1 + Ke;
    int64_t most_elements = 0;
    for (size_t r = 0; r < RR; ++r) most_elements = std::max(most_elements, element_first_[r + 1] - element_first_[r]);
    // An element costs k records of 1 + Ke floats: with 8 corners and 2 kinds that is 8 * 3 * 4 =
    // 96 bytes.
    const int64_t per_round = entries_per_round(most_elements, 4 * k * static_cast<int64_t>(width));
    // Rounds are ranges of the whole mesh's elements and not of each share. Float sums depend on
    // the order of adding, and this way a contribution from a later element never arrives before
    // one from an earlier element, even from another process.
    const int64_t rounds = (share.elements + per_round - 1) / per_round;
    std::vector<int64_t> counts(RR, 0), arrived_counts;
    for (int64_t round = 0; round < rounds; ++round) {
        // This round's elements of the whole mesh that are this process's.
        const int64_t begin = std::clamp(round * per_round - share.first_element, int64_t{0}, own_elements);
        const int64_t end = std::clamp((round + 1) * per_round - share.first_element, int64_t{0}, own_elements);
        if (!run([&] {
                std::fill(counts.begin(), counts.end(), 0);
                const PackedInt32* corners = input_corners_.data();
                for (int64_t e = begin; e < end; ++e)
                    for (int64_t j = 0; j < k; ++j)
                        counts[static_cast<size_t>(owner_of(node_first_, int64_t{corners[e * k + j]} - 1))] +=
                            static_cast<int64_t>(width);
                std::vector<int64_t> at = bounds_of(counts);
                sent_.resize(static_cast<size_t>(at.back()));
                for (int64_t e = begin; e < end; ++e)
                    for (int64_t j = 0; j < k; ++j) {
                        const int64_t g = int64_t{corners[e * k + j]} - 1;
                        const size_t q = static_cast<size_t>(owner_of(node_first_, g));
                        const int32_t node = static_cast<int32_t>(g - node_first_[q]);
                        float* to = sent_.data() + at[q];
                        std::memcpy(to, &node, 4);
                        std::copy_n(element_values.data() + static_cast<size_t>(e) * Ke, Ke, to + 1);
                        at[q] += static_cast<int64_t>(width);
                    }
                return true;
            }))
            return RC_ERROR;
        exchange(processes, sent_, counts, arrived_, arrived_counts);
        // In the order they arrive, which is the elements' order: the sums
        // of a node are formed as the serial averaging forms them.
        for (size_t i = 0; i + width <= arrived_.size(); i += width) {
            int32_t node = 0;
            std::memcpy(&node, &arrived_[i], 4);
            for (size_t kk = 0; kk < Ke; ++kk) {
                const float v = arrived_[i + 1 + kk];
                // A null value neither adds to the sum nor counts, so the mean is taken over the
                // real values only.
                if (nulls.is_null(static_cast<int64_t>(kk), v)) continue;
                sum[static_cast<size_t>(node) * Ke + kk] += v;
                ++count[static_cast<size_t>(node) * Ke + kk];
            }
        }
    }
    for (int64_t n = 0; n < own_nodes; ++n)
        for (size_t kk = 0; kk < Ke; ++kk) {
            const size_t at = static_cast<size_t>(n) * Ke + kk;
            // With K = 5 and 3 node kinds, element kind 1 of node 2 goes to 2 * 5 + 3 + 1 = 14. A
            // node with no contribution left, having no elements or only null values, gets the
            // kind's fallback instead of a division by zero.
            input_values[static_cast<size_t>(n) * K + first_kind + kk] =
                count[at] > 0 ? sum[at] / static_cast<float>(count[at]) : nulls.fallback(static_cast<int64_t>(kk));
        }
    return RC_OK;
}

// Records the value ranges and null settings of one row on every process and sends the row's node
// values to the step group that works on it. It is collective for every row, also on processes
// outside that group, because the values are spread over all shares.
Status HeldMesh::distribute_step(Conversion& c, int64_t row, std::vector<float>& input_values,
                                 const std::vector<float>& element_values, const HeldStageRunner& run) {
    ConvertState& s = c.state;
    // Averaging comes first because it writes columns of input_values that the ranges and the
    // sending below read.
    if (s.m_nelemkinds > 0 && !average_element_values(c, input_values, element_values, run)) return RC_ERROR;
    ParallelRun& processes = *c.parallel;
    const int R = processes.size(), me = processes.rank();
    const size_t K = static_cast<size_t>(std::max(s.m_nkinds, 0));
    const int64_t own = share.node_count;
    // Per process: the extremes of its nodes from the infinities, and the
    // values of the mesh's first node where it has it.
    const size_t entry = 3 * K;
    std::vector<float> all(entry * static_cast<size_t>(R), 0.0f);
    std::vector<uint8_t> has_null(K);
    std::vector<float> null_value(K);
    if (!run([&] {
            if (static_cast<int64_t>(input_values.size()) < own * static_cast<int64_t>(K)) {
                log_message(LOG_ERROR, "step row %lld holds %zu values, %lld nodes of %zu kinds need more.\n",
                            static_cast<long long>(row), input_values.size(), static_cast<long long>(own), K);
                return false;
            }
            float* lo = all.data() + entry * static_cast<size_t>(me);
            float* hi = lo + K;
            float* first = hi + K;
            for (size_t j = 0; j < K; ++j) {
                has_null[j] = j < s.m_nullflag.size() && s.m_nullflag[j];
                null_value[j] = j < s.m_nulldata.size() ? s.m_nulldata[j] : 0.0f;
                lo[j] = kInf;
                hi[j] = -kInf;
            }
            if (own > 0 && K > 0) {
                const float* values = input_values.data();
                // Without a null value in any kind the plain row scan is enough; the other scan
                // tests every value against its kind's null so that nulls do not enter the range.
                if (std::find(has_null.begin(), has_null.end(), 1) == has_null.end())
                    ordered_min_max_rows(values, own, static_cast<int>(K), lo, hi);
                else
                    ordered_min_max(
                        own, static_cast<int>(K), [&](int64_t i) { return values + static_cast<size_t>(i) * K; },
                        [&](size_t j, float v) { return has_null[j] && v == null_value[j]; }, lo, hi);
                if (share.first_node == 0) std::copy_n(values, K, first);
            }
            return true;
        }))
        return RC_ERROR;
    std::vector<int64_t> parts(static_cast<size_t>(R) + 1);
    for (int r = 0; r <= R; ++r) parts[static_cast<size_t>(r)] = int64_t{r} * static_cast<int64_t>(entry * sizeof(float));
    processes.gather_parts(all.data(), parts);
    // The process that has node 0, passing over empty shares in front of it. It is the one that
    // filled in `first` above, since that requires both a share starting at 0 and at least one
    // node.
    const int first_owner = owner_of(node_first_, 0);
    const float* first = all.data() + entry * static_cast<size_t>(first_owner) + 2 * K;
    for (size_t j = 0; j < K; ++j) {
        // As record_step_ranges starts: from the largest finite floats when
        // the kind has a null value, else from the first node's value.
        float lo = has_null[j] ? FLT_MAX : first[j];
        float hi = has_null[j] ? -FLT_MAX : first[j];
        for (int r = 0; r < R; ++r) {
            const float* l = all.data() + entry * static_cast<size_t>(r);
            if (l[j] < lo) lo = l[j];
            if (l[K + j] > hi) hi = l[K + j];
        }
        store_kind_range(s, row, static_cast<int64_t>(j), lo, hi);
        const size_t at = static_cast<size_t>(row) * K + j;
        s.mt_nullflag[at] = has_null[j] ? s.m_nullflag[j] : 0;
        s.mt_nulldata[at] = null_value[j];
    }

    // The values to the processes of the step's step group, in rounds of a
    // bounded number of nodes of every process; each process places what
    // arrives where its source's run of held nodes continues.
    const int64_t group = static_cast<int64_t>(std::upper_bound(step_bounds_.begin(), step_bounds_.end(), row) -
                                               step_bounds_.begin()) - 1;
    const bool receives = group == step_group_;
    if (K == 0) return RC_OK;
    if (!run([&] {
            // Only receivers prepare storage of their own for the row's values. The stage is still
            // run by all, as the others must learn of a failure before the rounds begin.
            if (receives && !own_step_values(s)) return false;
            return true;
        }))
        return RC_ERROR;
    int64_t most_nodes = 0;
    for (int r = 0; r < R; ++r)
        most_nodes = std::max(most_nodes, node_first_[static_cast<size_t>(r) + 1] - node_first_[static_cast<size_t>(r)]);
    const int64_t per_round = entries_per_round(most_nodes, 4 * static_cast<int64_t>(K));
    const int64_t rounds = (most_nodes + per_round - 1) / per_round;
    // Where the next node to send to each process stands in route_nodes_. The cursors carry over
    // from round to round, so a round needs only the upper end of its node range.
    std::vector<int64_t> cursor(route_first_.begin(), route_first_.end() - 1);
    std::vector<int64_t> placed(held_from_.begin(), held_from_.end() - 1);
    std::vector<int64_t> counts(static_cast<size_t>(R), 0), arrived_counts;
    for (int64_t round = 0; round < rounds; ++round) {
        const int64_t end = std::min(own, (round + 1) * per_round);
        if (!run([&] {
                size_t total = 0;
                std::vector<int64_t> last(static_cast<size_t>(R));
                for (int q = 0; q < R; ++q) {
                    const size_t i = static_cast<size_t>(q);
                    last[i] = cursor[i];
                    if (q / split_.volume_groups == group)
                        while (last[i] < route_first_[i + 1] && route_nodes_[static_cast<size_t>(last[i])] < end)
                            ++last[i];
                    // What this process holds itself goes to its place at once.
                    counts[i] = q == me ? 0 : (last[i] - cursor[i]) * static_cast<int64_t>(K);
                    total += static_cast<size_t>(counts[i]);
                }
                sent_.resize(total);
                size_t at = 0;
                for (int q = 0; q < R; ++q) {
                    const size_t i = static_cast<size_t>(q);
                    // Values for this process itself are written straight into the held values,
                    // the rest into the send buffer; `placed` and `at` advance accordingly, so
                    // neither run has gaps.
                    float* to = q == me ? s.m_values.owned().data() + static_cast<size_t>(placed[i]) * K : sent_.data() + at;
                    for (int64_t j = cursor[i]; j < last[i]; ++j, to += K)
                        std::copy_n(&input_values[static_cast<size_t>(route_nodes_[static_cast<size_t>(j)]) * K], K, to);
                    if (q == me)
                        placed[i] += last[i] - cursor[i];
                    else
                        at += static_cast<size_t>(counts[i]);
                    cursor[i] = last[i];
                }
                return true;
            }))
            return RC_ERROR;
        exchange(processes, sent_, counts, arrived_, arrived_counts);
        // Processes outside the step group have sent their part and go on to the next exchange,
        // with no held values to fill.
        if (!receives) continue;
        float* held = s.m_values.owned().data();
        const float* from = arrived_.data();
        for (int p = 0; p < R; ++p) {
            const size_t i = static_cast<size_t>(p);
            if (arrived_counts[i] > 0)
                std::memcpy(held + static_cast<size_t>(placed[i]) * K, from, static_cast<size_t>(arrived_counts[i]) * 4);
            // Counts are in floats while `placed` is in nodes, hence the division by K, which is
            // not 0 at this point.
            placed[i] += arrived_counts[i] / static_cast<int64_t>(K);
            from += arrived_counts[i];
        }
    }
    if (!receives) return RC_OK;
    // After the last round each source's run must be filled exactly to its end. A difference means
    // the values do not match the held nodes, and the row is refused rather than used with gaps.
    for (int p = 0; p < R; ++p)
        if (placed[static_cast<size_t>(p)] != held_from_[static_cast<size_t>(p) + 1]) {
            log_message(LOG_ERROR, "step row %lld: process %d sent the values of %lld nodes, this process holds %lld "
                        "of its nodes.\n", static_cast<long long>(row), p,
                        static_cast<long long>(placed[static_cast<size_t>(p)] - held_from_[static_cast<size_t>(p)]),
                        static_cast<long long>(held_from_[static_cast<size_t>(p) + 1] - held_from_[static_cast<size_t>(p)]));
            return RC_ERROR;
        }
    return RC_OK;
}
