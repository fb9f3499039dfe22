// Owns the reading in parts over a team: rounds of whole lines, each cut into parts that are
// read at once and joined in order, beside the tasks that keep the parts from waiting (the next
// round's bytes, the next rows' pages, the column sums so far).
#include "util/ReaderInParts.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/CsvGrammar.h"
#include "util/LineGrammar.h"
#include "util/LineSource.h"
#include "util/Matrix.h"
#include "util/MemoryHints.h"
#include "util/RowStore.h"

namespace sampling {
namespace {

// What one part of the text holds, each line taken as readData takes it, against the first
// line's column count.
struct PartRead {
    int lines = 0;             ///< data lines before the part's stop, or all of them
    bool ended = false;        ///< a short blank line ends the data in this part
    bool mismatched = false;   ///< a line's count differs from the first line's
    int mismatchCols = 0;      ///< that line's count
    FailedLine failed;         ///< the first line whose values fail, among those read
    FailedLine textAfter;      ///< the first line read with text after its values
    std::string stopLine;      ///< the line that differs, when one does
    std::size_t restAt = 0;    ///< where the text after the line that ends the data starts
};

// The first line's reading, which every part is measured against.
struct FirstLine {
    int count = 0;         ///< its column count
    int kept = 0;          ///< the values kept of each row
    bool reading = false;  ///< whether the values are read at all
};

// Reads `text`, the values of its first rows into `rows`, row after row (as many rows as it has
// room for). The parts' outcomes lie side by side: each is counted here and written once by the
// caller, or every line would take the cache line from the threads of the next parts.
template <class Grammar>
PartRead readPart(std::string_view text,
                  const FirstLine& first,
                  int maxValues,
                  std::span<double> rows) {
    PartRead part;
    const auto kept = static_cast<std::size_t>(first.kept);
    const std::size_t valueRows = kept == 0 ? 0 : rows.size() / kept;
    std::vector<double> plain;
    TextLines lines(text);
    const LineWalk walk = walkDataLines(
        lines,
        first.count,
        [&](std::string_view line) { return Grammar::read(line, plain, maxValues); },
        [&](std::string_view line, const LineRead& counted, int index) {
            const auto at = static_cast<std::size_t>(index);
            if (first.reading && !part.failed.found() && at < valueRows) {
                const RowRead row = storeRow(line, counted, plain, rows.subspan(at * kept, kept));
                if (!row.valuesOk) part.failed.note(index, line);
                if (row.textAfter) part.textAfter.note(index, line);
            }
        });
    part.lines = walk.lines;
    part.ended = walk.ended;
    part.mismatched = walk.mismatched;
    part.mismatchCols = walk.mismatchCols;
    if (walk.mismatched) part.stopLine = walk.stopLine;
    if (walk.ended) {
        part.restAt = static_cast<std::size_t>(walk.stopLine.data() - text.data()) +
                      walk.stopLine.size();
    }
    return part;
}

// The lines of a part: its line feeds, and one more for an unfinished last line.
std::size_t linesIn(std::string_view text) {
    const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Where `text` is cut into about `parts` pieces, each ending with a line feed but the last.
std::vector<std::size_t> lineCuts(std::string_view text, std::size_t parts) {
    std::vector<std::size_t> cuts = {0};
    for (std::size_t p = 1; p < parts; ++p) {
        const std::size_t feed = text.find('\n', std::max(cuts.back(), text.size() * p / parts));
        if (feed == std::string_view::npos) break;
        if (feed + 1 > cuts.back() && feed + 1 < text.size()) cuts.push_back(feed + 1);
    }
    cuts.push_back(text.size());
    return cuts;
}

// One round of text: `buffer` holds the bytes carried over (an unfinished line); more bytes are
// appended until the new ones hold a line feed, and the round ends after the last of them.
struct Round {
    std::size_t cut = 0;  ///< the round's text is buffer[0, cut)
    bool atEnd = false;   ///< the file has no more bytes: the round takes them all
};

Round fillRound(const MoreBytes& more, CharBuffer& buffer, std::size_t roundBytes) {
    for (;;) {
        const std::size_t before = buffer.size();
        buffer.resize(before + roundBytes);
        const std::size_t got = more(buffer.data() + before, roundBytes);
        buffer.resize(before + got);
        if (got == 0) return {buffer.size(), true};
        // The bytes before these hold no line feed: a line longer than a round makes it longer,
        // all but what follows its NUL, which is squeezed away.
        const std::size_t feed = std::string_view(buffer.data() + before, got).rfind('\n');
        if (feed != std::string_view::npos) return {before + feed + 1, false};
        buffer.resize(squeezeAfterNul(buffer.data(), buffer.size()));
    }
}

// The columns' sums in row order, the standardisation's first pass: each round's rows are added
// while the next round is read, and its text too.
struct ColumnSums {
    std::vector<double> sums;
    long long summed = 0;  ///< the rows added so far

    // Adds the rows of `values`, `kept` values each, up to row `end`.
    void addUpTo(const MatrixValues<double>& values, int kept, long long end) {
        const auto width = static_cast<std::size_t>(kept);
        for (; summed < end; ++summed) {
            const double* row = values.data() + static_cast<std::size_t>(summed) * width;
            for (std::size_t j = 0; j < width; ++j) sums[j] += row[j];
        }
    }
};

// The kinds of task a round hands the team, in the order they are handed out: the pages of the
// next rows first, then the next round's bytes and the sums so far, so that these run while the
// parts are read, and the parts last.
enum class TaskKind { kPrefault, kFetch, kSum, kPart };

struct Task {
    TaskKind kind = TaskKind::kPart;
    std::size_t part = 0;  ///< the part a kPart task reads
};

// Whole pages past the rows written so far, taken before the next round's parts write them.
struct Pages {
    void* data = nullptr;
    std::size_t bytes = 0;
};

// One round: its text cut into parts, and what its tasks do.
struct RoundPlan {
    std::string_view text;
    std::vector<std::size_t> cuts;  ///< part p is text[cuts[p], cuts[p + 1])
    bool storing = false;           ///< the parts store their rows' values
    bool prefetch = false;          ///< the next round's bytes are read meanwhile
    long long summable = 0;         ///< the rows the sums reach in this round
    Pages pages;                    ///< the next rows' pages, none when data is null

    [[nodiscard]] std::size_t partCount() const { return cuts.size() - 1; }
    [[nodiscard]] std::string_view part(std::size_t p) const {
        return text.substr(cuts[p], cuts[p + 1] - cuts[p]);
    }
};

// What the join of a round's parts leaves to do.
enum class Joined { kGoOn, kDone, kMismatched };

// The reading of readData, with the text taken in rounds of whole lines, each round cut into
// parts read at once over the team and then joined in order: the same result, row for row.
// Each part's lines are counted first, so that it reads its values straight into their rows;
// the next round is read from the file while the parts of this one are read.
class PartsReading {
  public:
    PartsReading(const MoreBytes& more,
                 std::uintmax_t sizeHint,
                 const ReadLimits& limits,
                 WorkerTeam& team,
                 std::size_t roundBytes)
        : more_(more),
          sizeHint_(sizeHint),
          limit_(limitsOf(limits)),
          maxRows_(limit_.maxRows),
          team_(team),
          roundBytes_(roundBytes),
          // Parts of about 64 KiB: parts that differ in speed are soon evened out.
          parts_(static_cast<std::size_t>(team.size()) * kPartsPerThread) {}

    // Reads every round; failed() tells a read error once they are read. The lines named count
    // the header line, when there is one.
    DataRead run(const std::function<bool()>& failed) {
        DataRead read = readRounds(failed);
        belowHeader(read);
        return read;
    }

  private:
    static constexpr std::size_t kPartsPerThread = 4;
    static constexpr std::size_t kNoPart = static_cast<std::size_t>(-1);

    DataRead readRounds(const std::function<bool()>& failed) {
        // Room for a round and the line carried over, taken once: grown round by round, the
        // buffers would take fresh pages again and again.
        buffer_.reserve(2 * roundBytes_);
        nextBuffer_.reserve(2 * roundBytes_);
        round_ = fillRound(more_, buffer_, roundBytes_);
        for (;;) {
            std::string_view text(buffer_.data(), round_.cut);
            if (limit_.csv && !known_ && !headerChecked_ && !text.empty()) text = takeHeader(text);
            if (!known_ && !text.empty() && !readFirstLine(text)) {
                // The first line ends the data: the rest is this buffer and the bytes to come.
                const std::size_t feed = text.find('\n');
                const auto from = static_cast<std::size_t>(text.data() - buffer_.data()) +
                                  (feed == std::string_view::npos ? text.size() : feed + 1);
                countRest(std::string_view(buffer_.data(), buffer_.size()).substr(from), false);
                break;
            }
            const Joined joined = readRound(text);
            if (joined == Joined::kMismatched) return std::move(read_);
            if (joined == Joined::kDone) {
                if (endedIn_ != kNoPart) {
                    const PartRead& part = partReads_[endedIn_];
                    countRest(text.substr(roundCuts_[endedIn_] + part.restAt), !round_.atEnd);
                }
                break;
            }
            std::swap(buffer_, nextBuffer_);
            round_ = next_;
        }
        if (failed()) return std::move(read_);
        return finish();
    }

    // The lines with text after the line that ended the data: `text`, then (when the round
    // fetched the next one) the next buffer, then every byte still to come.
    void countRest(std::string_view text, bool nextFetched) {
        LinesWithText counter;
        counter.feed(text);
        if (nextFetched) counter.feed(std::string_view(nextBuffer_.data(), nextBuffer_.size()));
        CharBuffer chunk(roundBytes_);
        for (;;) {
            const std::size_t got = more_(chunk.data(), chunk.size());
            if (got == 0) break;
            counter.feed(std::string_view(chunk.data(), got));
        }
        read_.end.blankLine = accepted_ + 1;
        read_.end.linesAfter = counter.total();
    }

    // Comma-separated values: a byte order mark in front is dropped, and a first line that is
    // not all numbers is the header, which sets the column count. The text after it.
    std::string_view takeHeader(std::string_view text) {
        headerChecked_ = true;
        text = withoutByteOrderMark(text);
        const std::size_t feed = text.find('\n');
        const std::string_view line =
            text.substr(0, feed == std::string_view::npos ? text.size() : feed + 1);
        if (endsData(line) || csvFieldsAreNumbers(line)) return text;
        read_.header = std::string(withoutLineEnd(upToNul(line)));
        headerFields_ = countCsvFields(line);
        return text.substr(line.size());
    }

    // Takes the first line's reading, which every part is measured against, and room for the
    // rows. False when the first line ends the data.
    bool readFirstLine(std::string_view text) {
        const std::size_t feed = text.find('\n');
        const std::string_view line =
            text.substr(0, feed == std::string_view::npos ? text.size() : feed + 1);
        if (endsData(line)) return false;
        std::vector<double> plain;
        first_.count = read_.header ? headerFields_
                       : limit_.csv ? readCsvLine(line, plain, limit_.maxValues).count
                                    : readLine(line, plain, limit_.maxValues).count;
        first_.reading = first_.count >= 1 && first_.count <= limit_.maxValues;
        first_.kept = min(first_.count, limit_.usedCols);
        known_ = true;
        noteFirstLine(read_, line);
        if (first_.reading) {
            sums_.sums.assign(static_cast<std::size_t>(first_.kept), 0.0);
            reserveRows(values_, sizeHint_, line.size(), limit_.maxRows, first_.kept);
            // The parts fault their rows in at once, and each fault holds up the others:
            // huge pages make them few.
            AdviseHugePages(values_.data(), values_.capacity() * sizeof(double));
        }
        return true;
    }

    // Reads one round's parts over the team, the next round's bytes meanwhile, and joins them.
    Joined readRound(std::string_view text) {
        RoundPlan plan;
        plan.text = text;
        plan.cuts = lineCuts(text, parts_);
        plan.storing = first_.reading && reading_ && accepted_ < maxRows_;
        countRowStarts(plan);
        carryOver();
        plan.prefetch = !round_.atEnd;
        partReads_.assign(plan.partCount(), PartRead{});
        plan.summable = std::min(accepted_, maxRows_);
        plan.pages = nextRowsPages(plan);
        listTasks(plan);
        team_.forEach(static_cast<int>(tasks_.size()), [&](int task) {
            runTask(plan, tasks_[static_cast<std::size_t>(task)]);
        });
        roundCuts_ = plan.cuts;
        const Joined joined = join(plan.storing);
        return joined == Joined::kGoOn && !plan.prefetch ? Joined::kDone : joined;
    }

    // The rows each part starts at, were every line of the parts before it a data line; when
    // one is not, the data end there and the later parts' rows are never used. The rows are
    // made room for.
    void countRowStarts(const RoundPlan& plan) {
        const std::size_t partCount = plan.partCount();
        firstRows_.assign(partCount + 1, 0);
        if (plan.storing) {
            team_.forEach(static_cast<int>(partCount), [&](int p) {
                const auto at = static_cast<std::size_t>(p);
                firstRows_[at + 1] = static_cast<long long>(linesIn(plan.part(at)));
            });
        }
        firstRows_[0] = accepted_;
        for (std::size_t p = 0; p < partCount; ++p) firstRows_[p + 1] += firstRows_[p];
        if (plan.storing) {
            // Left unset until the parts fill it; rows past the data are dropped at the end.
            const auto kept = static_cast<std::size_t>(first_.kept);
            values_.resize(static_cast<std::size_t>(std::min(firstRows_[partCount], maxRows_)) *
                           kept);
        }
    }

    // The round's unfinished line starts the next round, whose bytes are read meanwhile.
    void carryOver() {
        const std::size_t carried = buffer_.size() - round_.cut;
        nextBuffer_.resize(carried);
        std::copy_n(buffer_.data() + round_.cut, carried, nextBuffer_.data());
    }

    // The pages of the next round's rows, as many as this round's, are taken first: its parts
    // then write their rows without stopping for a fault, which holds up every part that writes
    // on the same huge page. None when no round follows or no values are stored.
    Pages nextRowsPages(const RoundPlan& plan) {
        Pages pages;
        if (!plan.storing || !plan.prefetch) return pages;
        const std::size_t partCount = plan.partCount();
        const auto kept = static_cast<std::size_t>(first_.kept);
        const auto end = static_cast<std::size_t>(std::min(firstRows_[partCount], maxRows_));
        const auto count = static_cast<std::size_t>(firstRows_[partCount] - firstRows_[0]);
        const std::size_t room = values_.capacity() / std::max<std::size_t>(kept, 1);
        if (end < room) {
            pages.data = values_.data() + end * kept;
            pages.bytes = (std::min(room, end + count) - end) * kept * sizeof(double);
        }
        return pages;
    }

    // The round's tasks in the order of TaskKind.
    void listTasks(const RoundPlan& plan) {
        tasks_.clear();
        if (plan.pages.data != nullptr) tasks_.push_back({TaskKind::kPrefault});
        if (plan.prefetch) tasks_.push_back({TaskKind::kFetch});
        if (first_.reading && reading_ && sums_.summed < plan.summable) {
            tasks_.push_back({TaskKind::kSum});
        }
        for (std::size_t p = 0; p < plan.partCount(); ++p) tasks_.push_back({TaskKind::kPart, p});
    }

    void runTask(const RoundPlan& plan, const Task& task) {
        switch (task.kind) {
            case TaskKind::kPrefault:
                PrefaultPages(plan.pages.data, plan.pages.bytes);
                return;
            case TaskKind::kFetch:
                next_ = fillRound(more_, nextBuffer_, roundBytes_);
                return;
            case TaskKind::kSum:
                sums_.addUpTo(values_, first_.kept, plan.summable);
                return;
            case TaskKind::kPart:
                readPartAt(plan, task.part);
                return;
        }
    }

    // Reads part `at` of the round, its values into its rows while they are kept.
    void readPartAt(const RoundPlan& plan, std::size_t at) {
        std::span<double> rows;
        if (plan.storing && firstRows_[at] < maxRows_) {
            const auto kept = static_cast<std::size_t>(first_.kept);
            const auto begin = static_cast<std::size_t>(firstRows_[at]);
            const auto end = static_cast<std::size_t>(std::min(firstRows_[at + 1], maxRows_));
            rows = std::span<double>(values_).subspan(begin * kept, (end - begin) * kept);
        }
        partReads_[at] =
            limit_.csv
                ? readPart<CommaSeparated>(plan.part(at), first_, limit_.maxValues, rows)
                : readPart<BlankSeparated>(plan.part(at), first_, limit_.maxValues, rows);
    }

    // Joins the round's parts in order, as the serial reading would have met their lines.
    Joined join(bool storing) {
        for (std::size_t p = 0; p < partReads_.size(); ++p) {
            const PartRead& part = partReads_[p];
            if (storing && reading_ && accepted_ < maxRows_) {
                const long long usable = std::min<long long>(part.lines, maxRows_ - accepted_);
                // A text after the values that comes first fails the read as well.
                if (part.textAfter.index < usable && part.textAfter.index <= part.failed.index) {
                    textAfter_.note(accepted_ + part.textAfter.index, part.textAfter.text);
                }
                if (part.failed.index < usable) {
                    // A row that fails fails the read: the later rows no longer matter.
                    failed_.note(accepted_ + part.failed.index, part.failed.text);
                    reading_ = false;
                }
            }
            accepted_ += part.lines;
            if (accepted_ >= INT_MAX) {
                // No count beyond what an int holds.
                accepted_ = INT_MAX;
                return Joined::kDone;
            }
            if (part.mismatched) {
                read_.rows = static_cast<int>(accepted_);
                read_.cols = part.mismatchCols;
                noteMismatch(read_, accepted_, first_.count, part.mismatchCols, part.stopLine);
                return Joined::kMismatched;
            }
            if (part.ended) {
                endedIn_ = p;
                return Joined::kDone;
            }
        }
        return Joined::kGoOn;
    }

    // The reading's end: the last sums, and the rows kept against the limits.
    DataRead finish() {
        const int rows = static_cast<int>(accepted_);
        const bool summing = first_.reading && !failed_.found();
        if (summing) sums_.addUpTo(values_, first_.kept, std::min(accepted_, maxRows_));
        finishRead(read_,
                   rows,
                   known_ && rows > 0 ? first_.count : 0,
                   limit_,
                   failed_,
                   textAfter_,
                   first_.kept,
                   values_);
        if (summing && read_.valuesRead == 1) read_.columnSums = std::move(sums_.sums);
        return std::move(read_);
    }

    const MoreBytes& more_;
    std::uintmax_t sizeHint_;
    Limits limit_;
    long long maxRows_;
    WorkerTeam& team_;
    std::size_t roundBytes_;
    std::size_t parts_;

    DataRead read_;
    FirstLine first_;
    bool known_ = false;  // whether the first line has been seen
    bool headerChecked_ = false;  // whether a header line has been looked for
    int headerFields_ = 0;        // the header's fields, when there is one
    long long accepted_ = 0;
    bool reading_ = true;
    FailedLine failed_;
    FailedLine textAfter_;
    std::size_t endedIn_ = kNoPart;  // the part whose line ended the data
    std::vector<std::size_t> roundCuts_;  // the last round's cuts
    MatrixValues<double> values_;
    ColumnSums sums_;

    CharBuffer buffer_;
    CharBuffer nextBuffer_;
    Round round_;
    Round next_;
    std::vector<PartRead> partReads_;
    std::vector<long long> firstRows_;
    std::vector<Task> tasks_;
};

}  // namespace

DataRead readDataInParts(const MoreBytes& more,
                         const std::function<bool()>& failed,
                         std::uintmax_t sizeHint,
                         const ReadLimits& limits,
                         WorkerTeam& team,
                         std::size_t roundBytes) {
    PartsReading reading(more, sizeHint, limits, team, roundBytes);
    return reading.run(failed);
}

}  // namespace sampling
