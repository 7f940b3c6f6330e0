/*
 * Rebuilds the lines of the kept log files and reports those that are cut, doubled, misplaced,
 * missing or unexpected. CheckFile reads a file's data, and Scan splits it into lines. Line sorts
 * each one by its prefix and mark, and Ours compares a worker's line with the text rebuilt from
 * its record and item number. Scanning fills a per-thread bitmap and lists of unsettled fragments
 * and dumps, which Finish judges once the kills and the disk's state are known. Files must
 * therefore come oldest first, with skipped ones announced in their place, and Finish comes last.
 */
#include "soak/log_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <map>
#include <string_view>

#include "common/data_extents.h"
#include "soak/line_code.h"

namespace qlx::soak {
namespace {

// The two openings serve twice: ParsePrefix expects one at the start of a line, and FindLineStart
// looks for them further in to detect a second line glued on.
constexpr std::string_view kThreadOpen = "(T:";
constexpr std::string_view kFatalOpen = "FATAL ERROR in ";
constexpr size_t kTimeField = 21;  // "[MM-DD hh:mm:ss:000] "

}  // namespace

// Returns an empty string when the file can't be opened, which the caller can't tell from an empty
// file. The data extents are joined without a gap, so an offset in the result is not an offset in
// the file.
std::string ReadData(const std::string &path) {
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    const off_t end = lseek(fd, 0, SEEK_END);
    auto append = [&](off_t from, off_t to) {
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(to - from));
        // pread may return fewer bytes than asked, so the loop goes on from where it stopped. It
        // takes explicit offsets and so does not depend on where lseek left the file position.
        size_t done = 0;
        while (done < static_cast<size_t>(to - from)) {
            const ssize_t n = pread(fd, &out[at + done], static_cast<size_t>(to - from) - done,
                                    from + static_cast<off_t>(done));
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // Cuts off the part that an error or an early end of file left unread; otherwise the zero
        // bytes added by resize would pass for log data.
        out.resize(at + done);
    };
    qlx::test::ForEachDataExtent(fd, end, append);
    close(fd);
    return out;
}

namespace {

enum class LineKind { kPrint, kPrint2, kFatal };

// The views point into the line that was parsed, so a Parsed must not outlive the buffer that Scan
// walks.
struct Parsed {
    LineKind kind;
    std::string_view tag;
    uint64_t thread = 0;
    std::string_view time;  // "MM-DD hh:mm:ss", empty for fatal lines
    std::string_view message;
};

// The caller must make sure that at + 1 lies inside s; ParsePrefix does so by checking the length
// of the time field first.
bool IsTwoDigits(std::string_view s, size_t at, int low, int high) {
    if (!std::isdigit(static_cast<unsigned char>(s[at])) ||
        !std::isdigit(static_cast<unsigned char>(s[at + 1])))
        return false;
    const int v = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return v >= low && v <= high;
}

const char *const kTags[] = {"QUEUE",  "MOR",     "TEK", "BRANOX", "KELTUR", "PASMIN", "ZORT",
                             "FENBUR", "FENEBUR", "QIM", "NAV",    "TOLMEX", "VARPEN", "UNKNOWN"};

// Splits a line into its fields and returns false when it has no complete prefix. The message is
// always the tail of s, and Line and Ours rely on that when they compute offsets by subtracting
// sizes.
bool ParsePrefix(std::string_view s, Parsed *p) {
    if (s.substr(0, kThreadOpen.size()) == kThreadOpen) {
        size_t i = kThreadOpen.size();
        uint64_t thread = 0;
        size_t digits = 0;
        // Takes upper-case hex digits only, so "(T:0000001F)" gives 1 * 16 + 15 = 31. The limit of
        // 16 digits below is what fits in 64 bits.
        for (; i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])) && !std::islower(s[i]);
             ++i, ++digits)
            thread = thread * 16 + static_cast<uint64_t>(std::isdigit(s[i]) ? s[i] - '0' : s[i] - 'A' + 10);
        if (digits < 8 || digits > 16 || i >= s.size() || s[i] != ')') return false;
        ++i;
        if (s.size() < i + kTimeField) return false;
        const std::string_view t = s.substr(i, kTimeField);
        if (t[0] != '[' || t[3] != '-' || t[6] != ' ' || t[9] != ':' || t[12] != ':' ||
            t.substr(15, 6) != ":000] " || !IsTwoDigits(t, 1, 1, 12) || !IsTwoDigits(t, 4, 1, 31) ||
            !IsTwoDigits(t, 7, 0, 23) || !IsTwoDigits(t, 10, 0, 59) || !IsTwoDigits(t, 13, 0, 60))
            return false;
        p->thread = thread;
        p->time = t.substr(1, 14);
        const std::string_view rest = s.substr(i + kTimeField);
        // The ": " after the tag is part of the match, so a tag can't match a longer word that
        // merely begins with it. The order of the table therefore doesn't matter.
        for (const char *tag : kTags) {
            const size_t n = std::strlen(tag);
            if (rest.size() >= n + 2 && rest.substr(0, n) == tag && rest[n] == ':' && rest[n + 1] == ' ') {
                p->kind = LineKind::kPrint2;
                p->tag = rest.substr(0, n);
                p->message = rest.substr(n + 2);
                return true;
            }
        }
        // A prefix without a known tag is still a valid line. Whatever stood in the tag's place
        // stays at the front of the message.
        p->kind = LineKind::kPrint;
        p->tag = {};
        p->message = rest;
        return true;
    }
    // A fatal line carries neither thread nor time, and here a known tag is required: without one
    // the line counts as having no prefix.
    if (s.substr(0, kFatalOpen.size()) == kFatalOpen) {
        const std::string_view rest = s.substr(kFatalOpen.size());
        for (const char *tag : kTags) {
            const size_t n = std::strlen(tag);
            if (rest.size() >= n + 2 && rest.substr(0, n) == tag && rest[n] == ':' && rest[n + 1] == ' ') {
                p->kind = LineKind::kFatal;
                p->tag = rest.substr(0, n);
                p->time = {};
                p->message = rest.substr(n + 2);
                return true;
            }
        }
    }
    return false;
}

// Where a line (of any writer) begins inside the text, from `from` on.
size_t FindLineStart(std::string_view s, size_t from) {
    // npos is the largest size_t, so min gives the nearer of the two openings and yields npos only
    // when neither occurs.
    return std::min(s.find(kThreadOpen, from), s.find(kFatalOpen, from));
}

bool AllCapitals(std::string_view s) {
    if (s.empty()) return false;
    for (char ch : s)
        if (ch < 'A' || ch > 'Z') return false;
    return true;
}

// What the files have shown of one thread record. Mark only sets the bit, while
// LogChecker::Impl::Found also moves last, first and found_count; a cut or torn line thus counts
// as present without shifting the order or the first item kept.
struct RecordState {
    // Item 70 is bit 6 of word 1. The vector grows on demand, and an item beyond its end counts as
    // not found.
    std::vector<uint64_t> found;  // bit per item
    int64_t last = -1;
    uint64_t first = UINT64_MAX;
    uint64_t found_count = 0;
    int64_t dump = -1;  // the item whose dump lines are being gathered
    std::vector<std::string> dump_lines;
    // Where the thread's lines moved to another file (item, file), so that
    // a loss can say between which files its gap lies.
    std::vector<std::pair<uint64_t, uint32_t>> moves;

    // The file that holds the thread's lines around item `n`.
    uint32_t FileAt(uint64_t n) const {
        // The last move at or before n decides. With moves (0, file 0) and (50, file 1), item 49
        // gives file 0 and item 50 gives file 1; an item before the first move gets the first
        // move's file.
        uint32_t file = moves.empty() ? 0 : moves.front().second;
        for (const auto &[item, f] : moves)
            if (item <= n) file = f;
        return file;
    }

    bool Found(uint64_t n) const { return n / 64 < found.size() && (found[n / 64] >> (n % 64)) & 1; }
    void Mark(uint64_t n) {
        if (n / 64 >= found.size()) found.resize(n / 64 + 1, 0);
        found[n / 64] |= 1ull << (n % 64);
    }
};

// How a dump's lines compare with the calibration's.
enum class DumpMatch { kExact, kEnd, kInOrder, kWrong };

struct DumpSeen {
    uint32_t record;
    uint64_t number;
    DumpMatch match;
    bool first_kept;  // the first item the files keep of its thread
    std::string text;
};

// A piece of a line, judged at the end.
struct FragmentSeen {
    bool attributed;
    uint32_t record;
    uint64_t number;
    bool glued;
    bool terminated;
    bool empty;  // an empty line
    std::string text;
};

// Bounds the memory a badly damaged log can take. A fragment beyond it is reported at once as
// torn, without being classified.
constexpr size_t kMaxPending = 100000;

}  // namespace

// The checker's working state, carried from file to file because a thread's items and even a
// single dump can run on into the next one. Scanning fills recs_, fragments_ and dumps_; Finish
// turns them into reports and the last of the counters.
class LogChecker::Impl {
public:
    Impl(const Shared &shared, LogCheckInput input)
        : shared_(shared), in_(std::move(input)), state_(shared.state()) {}

    void CheckFile(const std::string &path, const std::string &name) {
        ++stats_.files;
        file_ = name;
        file_names_.push_back(name);
        fragment_at_ = stats_.lines;  // the first line follows no whole line of this file
        const std::string data = ReadData(path);
        stats_.bytes += data.size();
        // Searches the raw data before it is split, so a passphrase is noticed in whatever kind of
        // line it stands. Each one gives at most one report per file, however often it occurs.
        for (const std::string &p : in_.passphrases)
            if (data.find(p) != std::string::npos)
                shared_.Report(Violation::kPassphrase, "%s holds the passphrase %s", file_.c_str(),
                               p.c_str());
        Scan(data);
    }

    // Closes the dumps still being gathered, because their remaining lines may stand in the file
    // passed over. The raised count later lets Losses and the judging of dumps excuse what is
    // older than the first item kept.
    void SkipFile() {
        ++stats_.skipped_files;
        for (RecordState &st : recs_) FinishDump(&st - recs_.data());
    }

    // The order matters. Open dumps are closed first so that they join the list to be judged, and
    // the fragments are judged before JudgeKilledFragments compares their total with the number of
    // kills.
    LogCheckStats Finish(const LogCheckEnd &end) {
        end_ = end;
        for (size_t r = 0; r < recs_.size(); ++r) FinishDump(r);
        for (const FragmentSeen &f : fragments_) Judge(f);
        JudgeKilledFragments();
        Judge(dumps_);
        Losses();
        return stats_;
    }

private:
    const char *FileName(uint32_t index) const {
        return index < file_names_.size() ? file_names_[index].c_str() : "no file";
    }

    // Growing recs_ moves its elements, so a reference from here holds only until a call with a
    // higher record number. Callers that keep one while calling Found or FinishDump use the same
    // record, which exists by then.
    RecordState &Rec(uint32_t record) {
        if (record >= recs_.size()) recs_.resize(record + 1);
        return recs_[record];
    }

    void Scan(const std::string &data) {
        size_t pos = 0;
        while (pos < data.size()) {
            while (pos < data.size() && data[pos] == '\0') ++pos;  // the holes' edges
            if (pos >= data.size()) break;
            size_t nl = data.find('\n', pos);
            // Only the last line of a file can lack its newline. It is passed on with terminated
            // false, as it may be the start of a line that was cut.
            const bool terminated = nl != std::string::npos;
            if (!terminated) nl = data.size();
            std::string_view line(data.data() + pos, nl - pos);
            while (!line.empty() && line.back() == '\0') line.remove_suffix(1);
            ++stats_.lines;
            Line(line, terminated);
            pos = nl + 1;
        }
    }

    // Decides what a line is and hands it on. When a second line is glued to the first, the front
    // part becomes a fragment and the method calls itself with the rest, which is strictly
    // shorter, so the recursion ends.
    void Line(std::string_view s, bool terminated) {
        Parsed p;
        if (s.empty()) {
            // A writer stalled in the middle of its write(2) for longer than
            // the log waits for a line to settle (a preempted process on a
            // loaded host) has its whole line followed by the newline that
            // another process put before its own lines: an empty line after
            // a whole one is documented. After a fragment, the log's newline
            // repair ends an empty line: judged as a fragment.
            if (terminated && fragment_at_ + 1 < stats_.lines) {
                ++stats_.empty_after_stall;
                fragment_at_ = stats_.lines;  // a second one in a row is not
                return;
            }
            Fragment(s, false, 0, 0, false, terminated);
            return;
        }
        if (!ParsePrefix(s, &p)) {
            // The search starts at 1 because an opening at 0 has just failed to parse; finding it
            // again would recurse forever on the same text.
            const size_t at = FindLineStart(s, 1);
            if (at != std::string_view::npos) {
                Fragment(s.substr(0, at), false, 0, 0, true, true);
                Line(s.substr(at), terminated);
            } else {
                Fragment(s, false, 0, 0, false, terminated);
            }
            return;
        }
        if (!p.time.empty() && !PlausibleTime(p.time))
            shared_.Report(Violation::kLineMalformed, "%s: a time field of no zone of the run: %.120s",
                           file_.c_str(), std::string(s).c_str());
        const std::string_view m = p.message;
        uint32_t record = 0;
        uint64_t number = 0;
        char separator = 0;
        size_t used = 0;
        // Text after a '~' may look like a mark by chance or through damage, so the record number
        // is checked against the table's bounds and the record's used flag before it serves as an
        // index.
        if (!m.empty() && m[0] == '~' &&
            ReadMark(m.data() + 1, m.size() - 1, &record, &number, &separator, &used) &&
            record < std::min(state_.records_used.load(), kMaxRecords) &&
            state_.records[record].used.load()) {
            Ours(s, p, record, number, separator, m.substr(1 + used), terminated);
            return;
        }
        // Starts at the message, past the line's own prefix, which would otherwise be found as the
        // start of a second line.
        const size_t at = FindLineStart(s, s.size() - m.size());
        if (at != std::string_view::npos) {
            Fragment(s.substr(0, at), false, 0, 0, true, true);
            Line(s.substr(at), terminated);
            return;
        }
        if (!m.empty() && m[0] == '~') {
            Fragment(s, false, 0, 0, false, terminated);  // cut inside its mark
            return;
        }
        if (m.find('~') != std::string_view::npos) {
            shared_.Report(Violation::kLineMalformed, "%s: a line with a worker's mark inside: %.160s",
                           file_.c_str(), std::string(s).c_str());
            return;
        }
        if (AllCapitals(m) && m.size() <= 12) {
            ++stats_.short_lines;
        } else {
            ++stats_.library;
        }
        // An unterminated line has been counted above and is also kept as a fragment, since its
        // end may be missing.
        if (!terminated) Fragment(s, false, 0, 0, false, false);
    }

    // Checks a line whose mark names a known record. The mark gives record and item number, from
    // which the complete message can be computed again, so a difference can be placed to the byte.
    void Ours(std::string_view s, const Parsed &p, uint32_t record, uint64_t number, char separator,
              std::string_view rest, bool terminated) {
        const ThreadRecord &rec = state_.records[record];
        const Item item = DescribeItem(state_.config, record, number);
        // Item numbers run from 0 to issued - 1, so a number at or past issued contradicts the
        // thread's own record and not just the log.
        if (number >= rec.issued.load()) {
            shared_.Report(Violation::kHarness, "%s: %s was never begun", file_.c_str(),
                           Where(record, number).c_str());
            return;
        }
        const bool kind_right =
            (item.kind == ItemKind::kPrint && p.kind == LineKind::kPrint) ||
            ((item.kind == ItemKind::kPrint2 || item.kind == ItemKind::kDump) &&
             p.kind == LineKind::kPrint2 && p.tag == TagOf(item.module)) ||
            (item.kind == ItemKind::kFatal && p.kind == LineKind::kFatal && p.tag == TagOf(item.module));
        // A fatal line has no thread field to compare. After this report the checks go on, so that
        // the item is still entered as found and does not turn up as lost as well.
        if (!kind_right || (p.kind != LineKind::kFatal && p.thread != rec.pthread_id.load()))
            shared_.Report(Violation::kLineMalformed, "%s: %s has the wrong kind, tag or thread: %.160s",
                           file_.c_str(), Where(record, number).c_str(), std::string(s).c_str());
        if (separator == ':') {
            if (item.kind != ItemKind::kDump) {
                shared_.Report(Violation::kLineMalformed, "%s: %s is no dump: %.160s", file_.c_str(),
                               Where(record, number).c_str(), std::string(s).c_str());
                return;
            }
            const size_t glued = FindLineStart(rest, 0);
            if (glued != std::string_view::npos) {
                // The fragment keeps the prefix and mark. With a line of 100 bytes, a rest of 60
                // and the next opening at 25 in it, the fragment is the first 100 - 60 + 25 = 65
                // bytes.
                Fragment(s.substr(0, s.size() - rest.size() + glued), true, record, number, true, true);
                Line(rest.substr(glued), terminated);
                return;
            }
            DumpLine(record, number, rest);
            return;
        }
        const std::string expected = ItemMessage(item, record, number);
        const std::string_view m = p.message;
        if (m == expected) {
            // The newline belongs to the line: a complete text without it is still a fragment.
            if (!terminated) {
                Fragment(s, true, record, number, false, false);
                return;
            }
            ++stats_.whole;
            Found(record, number);
            return;
        }
        // k is the length of the part that agrees. If the message ends there, the line was cut; if
        // another line opens exactly there, it was cut and glued. For a message that agrees for
        // 120 bytes and then goes on with "(T:", the first 120 bytes stay with this item and the
        // rest goes back to Line.
        size_t k = 0;
        while (k < m.size() && k < expected.size() && m[k] == expected[k]) ++k;
        if (k == m.size()) {
            Fragment(s, true, record, number, false, terminated);
        } else if (FindLineStart(m, k) == k) {
            Fragment(s.substr(0, s.size() - m.size() + k), true, record, number, true, true);
            Line(m.substr(k), terminated);
        } else {
            shared_.Report(Violation::kLineTorn, "%s: %s differs from what was printed at byte %zu: %.160s",
                           file_.c_str(), Where(record, number).c_str(), k, std::string(s).c_str());
            RecordState &st = Rec(record);
            if (!st.Found(number)) st.Mark(number);  // reported once, as torn
        }
    }

    // Enters an item as seen. A duplicate returns before last, first and found_count change, while
    // an item out of order is reported and still entered.
    void Found(uint32_t record, uint64_t number) {
        RecordState &st = Rec(record);
        // The lines of a dump follow one another within their thread, so another item of the same
        // thread shows that the dump is over.
        if (st.dump >= 0 && static_cast<uint64_t>(st.dump) != number) FinishDump(record);
        if (st.Found(number)) {
            shared_.Report(Violation::kLineDuplicated, "%s: %s appears twice", file_.c_str(),
                           Where(record, number).c_str());
            return;
        }
        if (static_cast<int64_t>(number) <= st.last)
            shared_.Report(Violation::kLineOutOfOrder, "%s: %s comes after item %" PRId64 " of its thread",
                           file_.c_str(), Where(record, number).c_str(), st.last);
        st.Mark(number);
        const uint32_t file = static_cast<uint32_t>(file_names_.size() - 1);
        if (st.moves.empty() || st.moves.back().second != file) st.moves.emplace_back(number, file);
        // Keeps the highest number: with 5, 7, 6, 8 only item 6 is reported, because last stays at
        // 7 and 8 follows it properly.
        st.last = std::max(st.last, static_cast<int64_t>(number));
        st.first = std::min(st.first, number);
        ++st.found_count;
    }

    void DumpLine(uint32_t record, uint64_t number, std::string_view rest) {
        RecordState &st = Rec(record);
        ++stats_.dump_lines;
        // Only a dump's first line enters the item through Found; the following ones are just
        // gathered. A dump taken up again after another item of its thread starts anew here and is
        // reported as appearing twice.
        if (st.dump != static_cast<int64_t>(number)) {
            FinishDump(record);
            Found(record, number);
            st.dump = static_cast<int64_t>(number);
            st.dump_lines.clear();
        }
        st.dump_lines.push_back(NormaliseDumpLine(std::string(rest)));
    }

    // Compares the gathered lines with the calibration and keeps the result if it isn't exact.
    // Calling it with no dump open does nothing, so callers needn't check.
    void FinishDump(size_t record) {
        RecordState &st = recs_[record];
        if (st.dump < 0) return;
        const uint64_t number = static_cast<uint64_t>(st.dump);
        st.dump = -1;
        const std::vector<std::string> &ref = in_.dump_reference;
        DumpMatch match = DumpMatch::kWrong;
        // Tried from strict to loose, so a dump gets the best match it qualifies for. Against a
        // reference A B C D, the lines C D are kEnd, A C is kInOrder, and C A is kWrong, since the
        // search never goes back.
        if (st.dump_lines == ref) {
            match = DumpMatch::kExact;
        } else if (st.dump_lines.size() < ref.size() &&
                   std::equal(st.dump_lines.begin(), st.dump_lines.end(), ref.end() - st.dump_lines.size())) {
            match = DumpMatch::kEnd;
        } else {
            // Part of a dump may be dropped while the log was switched off:
            // what is there is in order.
            size_t at = 0;
            bool in_order = true;
            for (const std::string &l : st.dump_lines) {
                while (at < ref.size() && ref[at] != l) ++at;
                if (at == ref.size()) in_order = false;
            }
            if (in_order) match = DumpMatch::kInOrder;
        }
        if (match != DumpMatch::kExact && dumps_.size() < kMaxPending) {
            // i becomes the first line that differs from the calibration, counted from 0, which
            // the text below quotes.
            size_t i = 0;
            while (i < st.dump_lines.size() && i < ref.size() && st.dump_lines[i] == ref[i]) ++i;
            char text[256];
            std::snprintf(text, sizeof text,
                          "%s: the dump %s has %zu lines (the calibration %zu), line %zu: \"%.100s\"",
                          file_.c_str(), Where(static_cast<uint32_t>(record), number).c_str(),
                          st.dump_lines.size(), ref.size(), i,
                          i < st.dump_lines.size() ? st.dump_lines[i].c_str() : "(none)");
            dumps_.push_back({static_cast<uint32_t>(record), number, match, number == st.first, text});
        }
        st.dump_lines.clear();
    }

    // Notes a piece of a line for the judging at the end. Attributed means that its mark could
    // still be read, so that record and number are valid; otherwise they are 0 and must not be
    // used.
    void Fragment(std::string_view s, bool attributed, uint32_t record, uint64_t number, bool glued,
                  bool terminated) {
        fragment_at_ = stats_.lines;
        if (attributed) {
            RecordState &st = Rec(record);
            if (!st.Found(number)) st.Mark(number);  // not lost: cut, and judged as such
        }
        const std::string text = file_ + ": " + (s.empty() ? "an empty line" : std::string(s.substr(0, 160)));
        if (fragments_.size() < kMaxPending) {
            fragments_.push_back({attributed, record, number, glued, terminated, s.empty(), text});
        } else {
            shared_.Report(Violation::kLineTorn, "%s", text.c_str());
        }
    }

    // An attributed fragment is judged by its own item, first against the kills and then against
    // the full disk. One without a readable mark can only be judged by which faults the run had.
    void Judge(const FragmentSeen &f) {
        if (f.attributed) {
            const ThreadRecord &rec = state_.records[f.record];
            // The last item begun has number issued - 1: with issued at 41, only item 40 can have
            // been in flight. The incarnation is part of the key because a slot alone doesn't tell
            // which of its workers was killed.
            const bool in_flight =
                f.number + 1 == rec.issued.load() && end_.killed.count({rec.slot, rec.incarnation}) != 0;
            if (in_flight) {
                // A killed writer's last line, cut: it never returned. Glued
                // to the next writer's line, the next writer did not mend it.
                if (f.glued) KilledFragment(f);
                return;
            }
            // A full disk excuses only an item of class kMay. An owed line that is cut falls
            // through and is reported as torn.
            if (end_.disk_filled && shared_.GetClass(rec, f.number) == ItemClass::kMay) {
                if (f.glued || !f.terminated) {
                    shared_.Report(Violation::kFullDiskTear, "%s", f.text.c_str());
                } else {
                    ++stats_.cut_by_full_disk;  // documented: the rest of the line is dropped
                }
                return;
            }
            shared_.Report(Violation::kLineTorn, "%s%s: %s", Where(f.record, f.number).c_str(),
                           f.glued ? " is cut and glued to the next line" : " is cut short", f.text.c_str());
            return;
        }
        if (in_.mid_write_kills && !end_.killed.empty()) {
            KilledFragment(f);
        } else if (end_.disk_filled) {
            if (f.glued || !f.terminated || f.empty) {
                shared_.Report(Violation::kFullDiskTear, "%s", f.text.c_str());
            } else {
                ++stats_.cut_by_full_disk;
            }
        } else {
            shared_.Report(
                f.glued ? Violation::kLineTorn : Violation::kLineMalformed, "%s%s",
                f.glued ? "a fragment glued to the next line: " : "not a line of the log: ", f.text.c_str());
        }
    }

    // A kill in the middle of a write(2) leaves a fragment of the line being
    // written; another process's write that was already on its way after
    // its look at the file's end lands right after it, glued (the log's
    // documented limit: appenders of different processes share no lock).
    // Only a stopped-then-killed worker is never in the middle of a write,
    // so with mid-write kills a fragment glued to the next line is counted,
    // and more fragments than kills (each kill cuts one write at most, the
    // batch in the kernel at that moment) are a violation. Without them,
    // every glued one is.
    void KilledFragment(const FragmentSeen &f) {
        if (!in_.mid_write_kills) {
            shared_.Report(Violation::kKilledFragment, "%s", f.text.c_str());
            return;
        }
        ++stats_.killed_fragments;
        // A few examples are enough, as the verdict depends on the total, which is known only
        // after the last fragment.
        if (killed_examples_.size() < 4) killed_examples_.push_back(f.text);
    }

    void JudgeKilledFragments() {
        if (stats_.killed_fragments <= end_.killed.size()) return;
        for (const std::string &text : killed_examples_)
            shared_.Report(Violation::kKilledFragment, "%" PRIu64 " fragments for %zu kills; %s",
                           stats_.killed_fragments, end_.killed.size(), text.c_str());
    }

    void Judge(const std::vector<DumpSeen> &dumps) {
        for (const DumpSeen &d : dumps) {
            // Items that are not owed may lack lines at the beginning or in the middle, but what
            // is there must match. An owed dump has the single exception below, and it needs all
            // three of its conditions.
            const ItemClass cls = shared_.GetClass(state_.records[d.record], d.number);
            bool right = d.match != DumpMatch::kWrong;
            // An owed dump is whole, unless it began in a file passed over.
            if (cls == ItemClass::kMust && d.match != DumpMatch::kExact)
                right = d.match == DumpMatch::kEnd && d.first_kept && stats_.skipped_files > 0;
            if (!right) shared_.Report(Violation::kDump, "%s", d.text.c_str());
        }
    }

    // Goes through each used record's items from 0 to issued - 1 and compares the class of each
    // with the bitmap. It relies on the fragments having been marked during the scan, so that a
    // cut line isn't reported as lost too.
    void Losses() {
        const uint32_t records = std::min(state_.records_used.load(), kMaxRecords);
        for (uint32_t r = 0; r < records; ++r) {
            const ThreadRecord &rec = state_.records[r];
            if (!rec.used.load()) continue;
            const RecordState &st = Rec(r);
            const uint64_t issued = rec.issued.load();
            uint64_t gap_start = 0;
            uint64_t gap = 0;
            // Gives one report for a whole run of missing lines. Items that aren't owed do not end
            // a run: with 4, 5 and 7 missing, 6 not owed and 8 found, it reports 3 lines of 4..7.
            auto close_gap = [&](uint64_t next) {
                if (gap == 0) return;
                stats_.lost += gap;
                shared_.Report(Violation::kLineLost,
                               "%" PRIu64 " owed line(s) of %s..%" PRIu64 " missing%s (between %s and %s)",
                               gap, Where(r, gap_start).c_str(), next - 1,
                               st.found_count == 0 ? " (no line of the thread found)" : "",
                               FileName(st.FileAt(gap_start == 0 ? 0 : gap_start - 1)),
                               FileName(st.FileAt(next)));
                gap = 0;
            };
            for (uint64_t n = 0; n < issued; ++n) {
                const ItemClass cls = shared_.GetClass(rec, n);
                if (cls != ItemClass::kUnreturned) ++stats_.returned;
                const bool found = st.Found(n);
                if (found && cls == ItemClass::kMustNot)
                    shared_.Report(Violation::kLineFiltered,
                                   "%s is in the log while its level was filtered out", Where(r, n).c_str());
                // The last item may stand in the log without a recorded return, as its thread can
                // have stopped between the write and the record. An earlier one can't, because the
                // thread went on to begin another.
                if (found && cls == ItemClass::kUnreturned && n + 1 != issued)
                    shared_.Report(Violation::kHarness, "%s is in the log but its return was not recorded",
                                   Where(r, n).c_str());
                if (cls != ItemClass::kMust) continue;
                const Item item = DescribeItem(state_.config, r, n);
                // An item whose line is too short for a mark can't be recognised in the files, so
                // its absence would prove nothing.
                if (!CarriesMark(item, r, n)) continue;
                ++stats_.owed;
                if (found) {
                    ++stats_.owed_found;
                    close_gap(n);
                    continue;
                }
                // Only a file passed over excuses a line, and only one older
                // than all the files keep of its thread.
                if (stats_.skipped_files > 0 && n < st.first) {
                    ++stats_.passed_over;
                    continue;
                }
                if (gap == 0) gap_start = n;
                ++gap;
            }
            // Missing items at the very end have no found item after them to close their run.
            close_gap(issued);
        }
    }

    // The log writes no year and no zone, so the time counts as plausible if some year and one of
    // the given offsets place it within the run. Results are kept by their text, as many lines
    // share the same second.
    bool PlausibleTime(std::string_view t) {
        const std::string key(t);
        auto it = times_.find(key);
        if (it != times_.end()) return it->second;
        struct tm tm {};
        // stoi can't fail here, since ParsePrefix has checked that these positions hold digits.
        tm.tm_mon = std::stoi(key.substr(0, 2)) - 1;
        tm.tm_mday = std::stoi(key.substr(3, 2));
        tm.tm_hour = std::stoi(key.substr(6, 2));
        tm.tm_min = std::stoi(key.substr(9, 2));
        tm.tm_sec = std::stoi(key.substr(12, 2));
        time_t now = static_cast<time_t>(in_.start_time);
        struct tm utc {};
        gmtime_r(&now, &utc);
        // The end of the run is not known yet: the time lies after its start
        // and not beyond the present.
        const int64_t latest = static_cast<int64_t>(time(nullptr));
        bool ok = false;
        // Trying the neighbouring years covers a run across New Year: for a start on 31 December,
        // a line of 01-01 fits with dy = 1.
        for (int dy = -1; dy <= 1 && !ok; ++dy) {
            // timegm normalises the struct it is given, so each year works on a fresh copy.
            struct tm c = tm;
            c.tm_year = utc.tm_year + dy;
            const int64_t local = static_cast<int64_t>(timegm(&c));
            for (long off : in_.zone_offsets) {
                // The fields were read as if they were UTC; subtracting the offset gives the real
                // time. At an offset of 3600, a line of 10:00:00 was written at 09:00:00 UTC. Five
                // seconds of slack are allowed at either end.
                const int64_t at = local - off;
                if (at >= in_.start_time - 5 && at <= latest + 5) ok = true;
            }
        }
        // Emptying the cache costs only repeated calculations and keeps it from growing without
        // bound.
        if (times_.size() > 100000) times_.clear();
        times_.emplace(key, ok);
        return ok;
    }

    std::string Where(uint32_t record, uint64_t number) const {
        const ThreadRecord &rec = state_.records[record];
        char text[96];
        std::snprintf(text, sizeof text, "slot %u incarnation %u thread %u item %" PRIu64, rec.slot,
                      rec.incarnation, rec.thread, number);
        return text;
    }

    // Held by reference, as is state_ below, so the shared state must outlive the checker.
    const Shared &shared_;
    LogCheckInput in_;
    SharedState &state_;
    // Set at the start of Finish; the judging methods that read it must not run before that.
    LogCheckEnd end_;
    std::vector<RecordState> recs_;
    std::vector<FragmentSeen> fragments_;
    std::vector<DumpSeen> dumps_;
    LogCheckStats stats_;
    std::string file_;
    // RecordState::moves stores indexes into this list, so names are only ever appended. Skipped
    // files get no entry.
    std::vector<std::string> file_names_;
    std::vector<std::string> killed_examples_;
    uint64_t fragment_at_ = 0;  // the line (stats_.lines) of the last fragment
    std::map<std::string, bool> times_;
};

// Replaces what follows the first ") " after the tag with "#", so "sdoc (property #1 - 5, a) 12
// (0xC)" becomes "sdoc (property #1 - 5, a) #". Other messages come back unchanged, and a second
// pass changes nothing.
std::string NormaliseDumpLine(const std::string &message) {
    // "<prefix>   sdoc (property #<i> - <id>, <name>) <handle> (0x<handle>)"
    const size_t tag = message.find("sdoc (property #");
    if (tag == std::string::npos) return message;
    const size_t value = message.find(") ", tag);
    if (value == std::string::npos) return message;
    return message.substr(0, value + 2) + "#";
}

LogChecker::LogChecker(const Shared &shared, LogCheckInput input)
    : impl_(std::make_unique<Impl>(shared, std::move(input))) {}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares that class.
LogChecker::~LogChecker() = default;

void LogChecker::CheckFile(const std::string &path, const std::string &name) {
    impl_->CheckFile(path, name);
}

void LogChecker::SkipFile() {
    impl_->SkipFile();
}

LogCheckStats LogChecker::Finish(const LogCheckEnd &end) {
    return impl_->Finish(end);
}

}  // namespace qlx::soak
